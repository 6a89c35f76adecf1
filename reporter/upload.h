// The meeting point of the report window and the upload that runs for it on
// a thread of its own. Either may end first: the window detaches itself when
// it goes, after which the upload can no longer reach it, and the upload
// reports its end through the link, never through a pointer to the window.
#pragma once

#include <wx/event.h>
#include <wx/string.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "reporter/core/upload.h"
#include "reporter/core/uploadsettings.h"

namespace reporter {

// The menu command the window receives when the upload has ended; its
// GetInt() is the UploadStatus, its GetString() the message for the user.
inline constexpr int ID_UPLOAD_DONE = 50007;

class UploadLink {
  public:
    explicit UploadLink(wxEvtHandler* window) : window_(window) {}

    // The window asks the upload to stop at its next chance.
    void RequestStop() { stop_ = true; }
    bool StopRequested() const { return stop_; }

    // The window is going: the upload is asked to stop and can no longer post to it.
    void Detach();

    // The upload has ended: posts ID_UPLOAD_DONE with the result to the
    // window while it is there.
    void Finish(const UploadResult& result = UploadResult());

  private:
    std::mutex mutex_;
    wxEvtHandler* window_;  // guarded by mutex_; null once the window has gone
    std::atomic<bool> stop_{false};
};

// Starts uploads of a dump and its report.
class ReportSender {
  public:
    virtual ~ReportSender() = default;
    // Starts the upload; it calls link->Finish(result) when it ends, however it ends.
    // False when it could not be started (nothing will call Finish then).
    virtual bool Start(const wxString& dumpPath, std::shared_ptr<UploadLink> link) = 0;
};

// The body of an upload, run on its own thread; it looks at
// link.StopRequested() between steps.
using UploadBody = std::function<UploadResult(const wxString& dumpPath, UploadLink& link)>;

// A sender that runs `body` on a detached thread of its own per upload.
std::unique_ptr<ReportSender> MakeThreadSender(UploadBody body);

// The program's sender: UploadCrashReport to the server of `settings`.
std::unique_ptr<ReportSender> MakeFtpSender(const UploadSettings& settings);

}  // namespace reporter
