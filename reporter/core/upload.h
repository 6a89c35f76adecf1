// Sending a crash dump and its report to the crash report server by FTP.
//
// The window starts an upload with UploadJob::Start and keeps the returned
// job; the upload runs on a detached thread that reaches the window only by
// queueing events to it: EVT_UPLOAD_PROGRESS (GetInt() = percent) while it
// runs, then exactly one EVT_UPLOAD_DONE with the id kUploadDoneId
// (GetInt() = UploadStatus, GetString() = a message for the user, empty after
// a success). The window asks for a stop with RequestStop and calls Detach
// before it goes away; after that nothing more is queued to it.
#pragma once

#include <wx/event.h>
#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "reporter/core/uploadsettings.h"

namespace reporter {

class FtpClient;

// The report window's id for the end of an upload.
inline constexpr int kUploadDoneId = 50007;

wxDECLARE_EVENT(EVT_UPLOAD_DONE, wxThreadEvent);
wxDECLARE_EVENT(EVT_UPLOAD_PROGRESS, wxThreadEvent);

enum class UploadStatus {
    kSent = 0,         // both files are on the server; the local copies are gone
    kNoServer,         // no usable server host or account in the settings
    kUnreachable,      // the server could not be reached
    kLoginRefused,     // the server refused the account
    kNoDump,           // there is no dump to send
    kTransferFailed,   // a transfer failed; the local files stay
    kCancelled,        // stopped by the user; the local files stay
    kLocalFileFailed,  // a local file could not be read, or not removed after sending
};

struct UploadResult {
    UploadStatus status = UploadStatus::kSent;
    wxString message;  // for the user; never holds the password
};

struct UploadHooks {
    std::function<bool()> stopRequested;                          // asked between chunks
    std::function<void(uint64_t sent, uint64_t total)> progress;  // after each chunk
};

// The remote names of one dump: /crashdumps/<base>/<dump name> and
// /crashdumps/<base>/<report name>, every part passed through SafeRemoteName.
struct RemoteLayout {
    wxString folder;
    wxString dump;
    wxString report;
};
RemoteLayout RemoteLayoutFor(const UploadSettings& settings, const wxString& dumpPath);

// The whole upload, on the calling thread. The report is the one beside the
// dump (ReportPathFor); a missing report is skipped. The local files are
// removed only after the server has confirmed every transfer.
UploadResult UploadCrashReport(const UploadSettings& settings, const wxString& dumpPath,
                               const UploadHooks& hooks);

// Copies one file to the server in chunks of 128 bytes; a cancelled or failed
// transfer removes its remote file.
enum class TransferResult { kDone, kCancelled, kLocalFailed, kRemoteFailed };
TransferResult UploadFile(FtpClient& ftp, const wxString& local, const wxString& remote,
                          const UploadHooks& hooks, uint64_t* sent, uint64_t total);

class UploadJob {
  public:
    // Starts the upload of dumpPath on a detached thread. Null when the thread
    // cannot be started.
    static std::shared_ptr<UploadJob> Start(wxEvtHandler* target, const wxString& dumpPath,
                                            const UploadSettings& settings);

    explicit UploadJob(wxEvtHandler* target) : m_target(target) {}

    void RequestStop() { m_stop = true; }
    bool StopRequested() const { return m_stop; }
    // No event reaches the target after this returns.
    void Detach();
    // Queues the event to the target while it is attached.
    void Post(const wxThreadEvent& event);

  private:
    std::mutex m_mutex;
    wxEvtHandler* m_target;
    std::atomic<bool> m_stop{false};
};

}  // namespace reporter
