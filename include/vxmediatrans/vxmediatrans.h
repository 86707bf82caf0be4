#pragma once

// The whole public interface.

#include <vxmediatrans/callback.h>
#include <vxmediatrans/decoders.h>
#include <vxmediatrans/events.h>
#include <vxmediatrans/media_engine.h>
#include <vxmediatrans/module.h>
#include <vxmediatrans/requests.h>
#include <vxmediatrans/settings.h>
#include <vxmediatrans/user_info.h>
