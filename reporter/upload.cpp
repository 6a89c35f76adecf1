#include "reporter/upload.h"

#include <exception>
#include <thread>

namespace reporter {

void UploadLink::Detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    window_ = nullptr;
    stop_ = true;
}

void UploadLink::Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!window_) return;
    // Queued, so it is handled on the window's thread; the window cannot go
    // while the lock is held, and a queued event dies with its handler.
    wxQueueEvent(window_, new wxCommandEvent(wxEVT_MENU, ID_UPLOAD_DONE));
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
                if (body) body(path, *link);
                link->Finish();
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

}  // namespace reporter
