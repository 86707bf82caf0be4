#include "standin/decoders.h"

namespace VXMediaTrans::standin {
namespace {

CodedFrame copyFrame(u64 streamId, const AVFrame& frame) {
    CodedFrame copy{streamId, frame, {frame.m_data, frame.m_data + frame.m_dataLen}};
    copy.m_frame.detach();
    return copy;
}

}  // namespace

void VideoDecoder::open(i32 /*codecType*/, u32 /*micPosition*/, bool, bool) {
    m_open = true;
}

bool VideoDecoder::decode(AVFrame& frame, AVFrameArray& pictures) {
    m_frames.add(copyFrame(m_streamId, frame));
    frame.m_decodeIdx = ++m_decodeIdx;
    pictures.append(frame);
    frame.m_data = nullptr;
    return true;
}

void AudioDecoder::decode(const AVFrameArray& coded, AVFrameArray& decoded) {
    for (const AVFrame& frame : coded) {
        m_frames.add(copyFrame(m_streamId, frame));
        AVFrame pcm = frame;
        pcm.m_data = m_memory.copyOf({frame.m_data, frame.m_dataLen});
        pcm.m_consumedLen = 0;
        decoded.append(pcm);
    }
}

}  // namespace VXMediaTrans::standin
