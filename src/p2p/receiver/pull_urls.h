#pragma once

// How a stream, and a part of it, is named to the CDN.

#include <set>
#include <string>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// What all pull URLs of a stream have in common.
struct CdnUrlParts {
    std::string m_cdnUrl;  ///< Scheme, host and directory.
    std::string m_streamKey;
    std::string m_suffix;
    std::string m_antiCode;  ///< The access token, as query text. Never logged.

    /// The URL of the stream with `query`, which starts with "&", behind the token.
    std::string url(const std::string& query) const;
    /// The same without the token, for logs and reports.
    std::string publicUrl(const std::string& query) const;
};

/// The CDN's number for a code rate in bit/s, of which 0 is the source picture.
u16 calcRateCode(u32 codeRate, bool h265);

/// The viewer's uid as it is sent in "&u=".
u64 calcUrlUid(u64 uid, u64 presenterUid);

/// The value of "&sub=": "0,2," for the mask 5.
std::string subStreamListText(u32 subStreamCount, u64 mask);

/// The value of "&wsRange=", counted from the lowest sequence: "0-2,5" for 100, 101, 102 and 105.
std::string sliceRangeText(const std::set<u64>& seqs);

}  // namespace VXMediaTrans
