#pragma once

// Every event and query that the module hands to ITransModCallback::onTransMessage.

#include <vxmediatrans/events/audio.h>
#include <vxmediatrans/events/audio_play.h>
#include <vxmediatrans/events/audio_receive.h>
#include <vxmediatrans/events/bitrate.h>
#include <vxmediatrans/events/cdn.h>
#include <vxmediatrans/events/core.h>
#include <vxmediatrans/events/log.h>
#include <vxmediatrans/events/metrics.h>
#include <vxmediatrans/events/new_report.h>
#include <vxmediatrans/events/proxy.h>
#include <vxmediatrans/events/publish.h>
#include <vxmediatrans/events/publish_status.h>
#include <vxmediatrans/events/rtmp.h>
#include <vxmediatrans/events/server_tasks.h>
#include <vxmediatrans/events/signal.h>
#include <vxmediatrans/events/signal_stream.h>
#include <vxmediatrans/events/stream.h>
#include <vxmediatrans/events/stream_meta_data.h>
#include <vxmediatrans/events/video_frames.h>
#include <vxmediatrans/events/video_link.h>
#include <vxmediatrans/events/video_quality.h>
#include <vxmediatrans/events/watch.h>
