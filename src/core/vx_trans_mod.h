#pragma once

#include <vxmediatrans/module.h>

namespace VXMediaTrans {

/// The one object through which the host drives the module.
class VXTransMod final : public ITransMod {
public:
    /// False when the object exists already.
    static bool create();
    static void release();
    static VXTransMod* instance();

    ~VXTransMod() override;

    int init(ITransModCallback* callback, const TransModConfig* config) override;
    void uninit() override;
    void call(TransMessage* request) override;
    IUserInfo* getUserInfo() override;
    ITransModCallback* getCallback() override;
};

}  // namespace VXMediaTrans
