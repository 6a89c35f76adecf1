#include "reporter/upload.h"

#include <exception>
#include <memory>
#include <thread>

namespace reporter {

void UploadLink::Detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    window_ = nullptr;
    stop_ = true;
}

void UploadLink::Finish(const UploadResult& result) {
    // The message crosses to the window's thread as a copy of its own.
    auto done = std::make_unique<wxCommandEvent>(wxEVT_MENU, ID_UPLOAD_DONE);
    done->SetInt(static_cast<int>(result.status));
    done->SetString(result.message.Clone());
    std::lock_guard<std::mutex> lock(mutex_);
    if (!window_) return;
    // Queued, so it is handled on the window's thread; the window cannot go
    // while the lock is held, and a queued event dies with its handler.
    wxQueueEvent(window_, done.release());
}

namespace {

class ThreadSender : public ReportSender {
  public:
    explicit ThreadSender(UploadBody body) : body_(std::move(body)) {}

    bool Start(const wxString& dumpPath, std::shared_ptr<UploadLink> link) override {
        if (!link) return false;
        try {
            // The thread owns copies of everything it uses.
            std::thread([body = body_, path = dumpPath.Clone(), link]() {
                link->Finish(body ? body(path, *link) : UploadResult());
            }).detach();
        } catch (const std::exception&) {
            return false;  // no thread could be started
        }
        return true;
    }

  private:
    UploadBody body_;
};

}  // namespace

std::unique_ptr<ReportSender> MakeThreadSender(UploadBody body) {
    return std::make_unique<ThreadSender>(std::move(body));
}

std::unique_ptr<ReportSender> MakeFtpSender(const UploadSettings& settings) {
    // The thread gets strings of its own, not shares of the window's.
    UploadSettings own = settings;
    own.host = settings.host.Clone();
    own.user = settings.user.Clone();
    own.password = settings.password.Clone();
    own.remoteBase = settings.remoteBase.Clone();
    return MakeThreadSender([own](const wxString& dumpPath, UploadLink& link) {
        UploadHooks hooks;
        hooks.stopRequested = [&link] { return link.StopRequested(); };
        return UploadCrashReport(own, dumpPath, hooks);
    });
}

}  // namespace reporter
