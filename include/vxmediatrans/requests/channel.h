#pragma once

#include <string>

#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

/// Joins or leaves the channel named in the user record. The module's once-a-second work and its
/// media threads run only in between.
struct ChannelJoinStatusRequest : Record<42> {
    bool m_joined = true;
};

/// Moves to another sub-channel. Needs the channel.
struct SubSidChangeRequest : Record<41> {
    u64 m_subSid = 0;  ///< Only the low 32 bits are used.
};

/// Chooses the app and the channel whose video is wanted.
struct ChangeVideoBroadcastGroupRequest : Record<44> {
    u32 m_appId = 0;
    u32 m_channelId = 0;
};

/// Closes the video links and opens them again. Needs the channel.
struct ReopenMediaRequest : Record<35> {};

/// Asks the audio and video proxies for fresh tokens. Needs the channel.
struct UpdateTokenRequest : Record<31> {};

/// The application went to the background or came back. Needs the channel.
struct AppBackgroundRequest : Record<39> {
    bool m_background = false;
};

/// The device's network changed, so links are opened anew.
struct NetworkTypeChangeRequest : Record<38> {
    u32 m_netState = 0;  ///< See `NetState`. Nothing reconnects while it says disconnected.
};

/// The strength of the Wi-Fi signal, for the statistics. Needs the channel.
struct WifiRssiRequest : Record<33> {
    i32 m_rssiDbm = 0;
};

/// The platform's handle of the mobile network, kept in the user record.
struct CellNetworkRequest : Record<74> {
    u64 m_handle = 0;
};

/// The host's signal channel reached its access point. Only logged.
struct ApConnectedRequest : Record<37> {
    bool m_refetch = false;
};

/// A message for the module that arrived on the host's signal channel.
struct SignalDataRequest : Record<40> {
    u32 m_uri = 0;
    std::string m_data;
};

/// Comes back as `TextEvent` on the transport thread, once the control requests sent before it
/// have been handled.
struct LoopbackTextRequest : Record<66> {
    std::string m_text;
};

/// Reserved: logged as having no handler.
struct ReservedTextRequest : Record<30> {
    std::string m_text;
    u32 m_first = 0;
    u32 m_second = 0;
};

/// Reserved: logged as having no handler.
struct ReservedValuesRequest : Record<49> {
    u32 m_first = 0;
    u32 m_second = 0;
    bool m_flag = false;
};

}  // namespace VXMediaTrans
