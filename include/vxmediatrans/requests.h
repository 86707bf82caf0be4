#pragma once

/// Every request that a host can pass to `ITransMod::call`.
///
/// A request takes one of three routes:
///  - **Posted** (unless its comment says otherwise): copied and queued for a worker thread. `call`
///    does not wait, and the record may be destroyed as soon as it returns. A posted request may
///    be sent from inside a callback.
///  - **Direct**: carried out on the calling thread, under the module's locks.
///  - **Query**: direct, and the answer is written into the fields marked "out".
///
/// Requests marked "needs the channel" are dropped unless the user has joined one
/// (`ChannelJoinStatusRequest`).
///
/// The `m_data` of a media frame is memory from `ITransModCallback::allocMemory`. Between `init`
/// and `uninit` the module takes it over and frees it, whether or not the frame is sent. Before
/// `init` and after `uninit` every request is ignored, and the memory stays the host's.
///
/// Stamps are milliseconds of the host's clock (`ITransModCallback::getTickCount`).

#include <vxmediatrans/requests/audio.h>
#include <vxmediatrans/requests/channel.h>
#include <vxmediatrans/requests/config.h>
#include <vxmediatrans/requests/on_demand.h>
#include <vxmediatrans/requests/report.h>
#include <vxmediatrans/requests/rtmp.h>
#include <vxmediatrans/requests/stream.h>
#include <vxmediatrans/requests/video_play.h>
#include <vxmediatrans/requests/video_publish.h>
