#pragma once

#include <string>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The key under which the CDN proxies and the peers know a stream.
struct CdnGroupId {
    std::string m_name;
    u16 m_firstNumber = 0;   ///< Together with the name, identifies the stream.
    u16 m_secondNumber = 0;  ///< Only carried along.

    bool isSameStream(const CdnGroupId& other) const {
        return m_firstNumber == other.m_firstNumber && m_name == other.m_name;
    }

    /// The three fields joined by "_".
    std::string toString() const {
        return m_name + '_' + std::to_string(m_firstNumber) + '_' + std::to_string(m_secondNumber);
    }

    bool operator==(const CdnGroupId&) const = default;

    static void fields(auto& io, auto& self) {
        io(self.m_name, self.m_firstNumber, self.m_secondNumber);
    }
};

}  // namespace VXMediaTrans
