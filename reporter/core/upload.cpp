/*
 * Sends one crash dump and the report beside it to an FTP server, and runs that upload on a
 * detached thread that reports back to a window. UploadCrashReport checks the settings, logs in,
 * makes the remote folders, and passes each file to UploadFile. UploadFile sends the file in
 * 128-byte chunks and deletes the remote file when it does not finish. Only when both transfers
 * are done are the local files removed. UploadThread runs the same call and turns progress and the
 * result into events that UploadJob posts to the window under a mutex, so Detach can cut the
 * window off at any time.
 */
#include "reporter/core/upload.h"

#include <wx/file.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/thread.h>

#include <array>
#include <memory>

#include "reporter/core/ftpclient.h"
#include "reporter/core/reportfile.h"

wxDEFINE_EVENT(reporter::EVT_UPLOAD_DONE, wxThreadEvent);
wxDEFINE_EVENT(reporter::EVT_UPLOAD_PROGRESS, wxThreadEvent);

namespace reporter {
namespace {

constexpr std::size_t kChunkSize = 128;

// An unset hook counts as no stop, so callers may pass empty hooks.
bool Stopping(const UploadHooks& hooks) {
    return hooks.stopRequested && hooks.stopRequested();
}

// Host, user and password go into FTP commands as they are: a line break
// would start a command of its own.
bool UsableInCommand(const wxString& text) {
    for (wxUniChar c : text)
        if (c.GetValue() < 0x20 || c.GetValue() == 0x7F) return false;
    return true;
}

uint64_t FileSize(const wxString& path) {
    wxULongLong size = wxFileName::GetSize(path);
    // A size that cannot be read counts as 0, which only shrinks the progress total.
    return size == wxInvalidSize ? 0 : size.GetValue();
}

UploadResult Result(UploadStatus status, const wxString& message) {
    return {status, message};
}

// Names the folder that holds the dump, so the user knows where the unsent report is.
wxString KeptMessage(const wxString& dumpPath) {
    return wxString::Format(_("The crash report was not sent. It remains in %s."),
                            wxFileName(dumpPath).GetPath());
}

}  // namespace

// The folder takes the dump's name without its extension and each file keeps its full name:
// /tmp/A1B2.dmp gives /crashdumps/A1B2/A1B2.dmp, and the report is named from ReportPathFor.
RemoteLayout RemoteLayoutFor(const UploadSettings& settings, const wxString& dumpPath) {
    wxFileName dump(dumpPath);
    RemoteLayout layout;
    layout.folder = settings.remoteBase + "/" + SafeRemoteName(dump.GetName());
    layout.dump = layout.folder + "/" + SafeRemoteName(dump.GetFullName());
    layout.report =
        layout.folder + "/" + SafeRemoteName(wxFileName(ReportPathFor(dumpPath)).GetFullName());
    return layout;
}

TransferResult UploadFile(FtpClient& ftp, const wxString& local, const wxString& remote,
                          const UploadHooks& hooks, uint64_t* sent, uint64_t total) {
    // A stop asked before the start sends nothing and leaves the server untouched.
    if (Stopping(hooks)) return TransferResult::kCancelled;
    wxFile file;
    if (!file.Open(local, wxFile::read)) return TransferResult::kLocalFailed;
    wxFileOffset length = file.Length();
    if (length == wxInvalidOffset) return TransferResult::kLocalFailed;
    // A refused store that follows a stop is reported as the stop, since the stop check can cut
    // the connection short.
    if (!ftp.BeginStore(remote.utf8_string()))
        return Stopping(hooks) ? TransferResult::kCancelled : TransferResult::kRemoteFailed;

    TransferResult result = TransferResult::kDone;
    std::array<char, kChunkSize> chunk{};
    uint64_t remaining = static_cast<uint64_t>(length);
    // A zero-length file skips the loop, makes no progress call and goes straight to EndStore.
    while (remaining > 0) {
        if (Stopping(hooks)) {
            result = TransferResult::kCancelled;
            break;
        }
        std::size_t size = static_cast<std::size_t>(std::min<uint64_t>(remaining, kChunkSize));
        // The length was read once at the start, so a file that shrinks while it is sent ends as a
        // local failure instead of a short upload.
        if (file.Read(chunk.data(), size) != static_cast<ssize_t>(size)) {
            result = TransferResult::kLocalFailed;
            break;
        }
        // A second check after the read catches a stop asked during the read before more bytes go
        // out.
        if (Stopping(hooks)) {
            result = TransferResult::kCancelled;
            break;
        }
        if (!ftp.Send(std::string_view(chunk.data(), size))) {
            result = TransferResult::kRemoteFailed;
            break;
        }
        remaining -= size;
        *sent += size;
        if (hooks.progress) hooks.progress(*sent, total);
    }
    // Only a finished transfer is closed with EndStore; every other outcome abandons the store,
    // and a failed EndStore also becomes a remote failure.
    if (result == TransferResult::kDone) {
        if (!ftp.EndStore()) result = TransferResult::kRemoteFailed;
    } else {
        ftp.DiscardStore();
    }
    // Deletes the partial file on the server; the reply is not checked, since the transfer has
    // already failed.
    if (result != TransferResult::kDone) ftp.Command("DELE " + remote.utf8_string());
    // A stop cuts the connection short: what failed after it is the stop.
    if (result != TransferResult::kDone && Stopping(hooks)) return TransferResult::kCancelled;
    return result;
}

UploadResult UploadCrashReport(const UploadSettings& settings, const wxString& dumpPath,
                               const UploadHooks& hooks) {
    // Turns off wxWidgets logging while this object lives, so nothing this call triggers is
    // written to the log.
    wxLogNull quiet;
    if (settings.host.empty() || !UsableInCommand(settings.host) ||
        !UsableInCommand(settings.user) || !UsableInCommand(settings.password))
        return Result(UploadStatus::kNoServer,
                      _("No crash report server is set up.") + "\n" + KeptMessage(dumpPath));

    FtpClient ftp(settings.timeoutSeconds);
    // A stop must not wait for a server that has gone silent.
    if (hooks.stopRequested) ftp.SetStopCheck(hooks.stopRequested);
    const FtpClient::LoginResult login =
        ftp.Login(settings.host.utf8_string(), settings.port, settings.user.utf8_string(),
                  settings.password.utf8_string());
    // Checked before the login result, so a stop during login reports kCancelled instead of
    // unreachable or refused.
    if (login != FtpClient::LoginResult::kLoggedIn && Stopping(hooks))
        return Result(UploadStatus::kCancelled, KeptMessage(dumpPath));
    if (login != FtpClient::LoginResult::kLoggedIn) {
        bool refused = login == FtpClient::LoginResult::kRefused;
        return Result(refused ? UploadStatus::kLoginRefused : UploadStatus::kUnreachable,
                      (refused ? _("The crash report server refused the connection.")
                               : _("The crash report server could not be reached.")) +
                          "\n" + KeptMessage(dumpPath));
    }

    RemoteLayout layout = RemoteLayoutFor(settings, dumpPath);
    // The replies are not checked, so a folder that already exists, or any other refusal here,
    // does not end the upload.
    ftp.Command("CWD " + settings.remoteBase.utf8_string());
    ftp.Command("MKD " + settings.remoteBase.utf8_string() + "/");
    ftp.Command("MKD " + layout.folder.utf8_string());

    // Checked only after the folders are made, so a missing dump still leaves an empty remote
    // folder.
    if (!wxFileName::FileExists(dumpPath))
        return Result(UploadStatus::kNoDump,
                      wxString::Format(_("The crash dump %s does not exist."), dumpPath));

    wxString reportPath = ReportPathFor(dumpPath);
    bool withReport = wxFileName::FileExists(reportPath);
    // For example a 5000-byte dump and a 300-byte report give a total of 5300, and progress counts
    // up to it across both transfers.
    uint64_t total = FileSize(dumpPath) + (withReport ? FileSize(reportPath) : 0);
    uint64_t sent = 0;
    TransferResult result = UploadFile(ftp, dumpPath, layout.dump, hooks, &sent, total);
    if (result == TransferResult::kDone && withReport) {
        // The report is sent only after the dump is complete, so a stop or failure during the dump
        // never starts it.
        result = UploadFile(ftp, reportPath, layout.report, hooks, &sent, total);
        // The dump must not stay behind half of a report on the server.
        if (result != TransferResult::kDone) ftp.Command("DELE " + layout.dump.utf8_string());
    }
    switch (result) {
        case TransferResult::kDone:
            break;
        case TransferResult::kCancelled:
            return Result(UploadStatus::kCancelled, KeptMessage(dumpPath));
        case TransferResult::kLocalFailed:
            return Result(
                UploadStatus::kLocalFileFailed,
                _("A file of the crash report could not be read.") + "\n" + KeptMessage(dumpPath));
        case TransferResult::kRemoteFailed:
            return Result(UploadStatus::kTransferFailed,
                          _("The crash report server did not accept the report.") + "\n" +
                              KeptMessage(dumpPath));
    }

    // Reached only after every transfer is done; until then both local files stay.
    bool removed = wxRemoveFile(dumpPath);
    // The report removal is called before removed is tested, so it is tried even when the dump
    // could not be removed.
    if (withReport) removed = wxRemoveFile(reportPath) && removed;
    if (!removed)
        return Result(UploadStatus::kLocalFileFailed,
                      wxString::Format(_("The crash report was sent, but its files could not be "
                                         "removed from %s."),
                                       wxFileName(dumpPath).GetPath()));
    return Result(UploadStatus::kSent, wxString());
}

namespace {

class UploadThread : public wxThread {
  public:
    // The thread holds its own reference to the job, so posting stays valid after the window drops
    // its handle.
    UploadThread(std::shared_ptr<UploadJob> job, const wxString& dumpPath,
                 const UploadSettings& settings)
        : wxThread(wxTHREAD_DETACHED),
          m_job(std::move(job)),
          m_dumpPath(dumpPath.Clone()),
          m_settings(settings) {
        // The strings cross to another thread: give it copies of its own.
        m_settings.host = settings.host.Clone();
        m_settings.user = settings.user.Clone();
        m_settings.password = settings.password.Clone();
        m_settings.remoteBase = settings.remoteBase.Clone();
    }

  protected:
    // Runs on the detached thread; it ends by posting exactly one done event, whatever the result.
    ExitCode Entry() override {
        int lastPercent = -1;
        UploadHooks hooks;
        hooks.stopRequested = [this] { return m_job->StopRequested(); };
        hooks.progress = [this, &lastPercent](uint64_t sent, uint64_t total) {
            // Integer percent of the running total; a zero total counts as 100. With a 5000-byte
            // total the first 128-byte chunk gives 2 and the second gives 5.
            int percent = total ? static_cast<int>(sent * 100 / total) : 100;
            // Posts only when the percent changes, so a large file does not flood the window with
            // one event per chunk.
            if (percent == lastPercent) return;
            lastPercent = percent;
            wxThreadEvent event(EVT_UPLOAD_PROGRESS);
            event.SetInt(percent);
            m_job->Post(event);
        };
        UploadResult result = UploadCrashReport(m_settings, m_dumpPath, hooks);
        // The done event carries the id kUploadDoneId, the status as an int and the user message.
        wxThreadEvent done(EVT_UPLOAD_DONE, kUploadDoneId);
        done.SetInt(static_cast<int>(result.status));
        done.SetString(result.message);
        m_job->Post(done);
        return nullptr;
    }

  private:
    std::shared_ptr<UploadJob> m_job;
    wxString m_dumpPath;
    UploadSettings m_settings;
};

}  // namespace

std::shared_ptr<UploadJob> UploadJob::Start(wxEvtHandler* target, const wxString& dumpPath,
                                            const UploadSettings& settings) {
    // The job exists before the thread starts, so RequestStop and Detach work from the first
    // moment.
    auto job = std::make_shared<UploadJob>(target);
    auto thread = std::make_unique<UploadThread>(job, dumpPath, settings);
    // Returns null when the thread cannot start; no event will come for this dump.
    if (thread->Run() != wxTHREAD_NO_ERROR) return nullptr;
    // A detached thread deletes itself when it ends.
    thread.release();
    return job;
}

void UploadJob::Detach() {
    // Takes the same mutex as Post, so a Post already under way finishes before Detach returns,
    // and none starts after it.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_target = nullptr;
}

void UploadJob::Post(const wxThreadEvent& event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // wxQueueEvent takes ownership of a heap event, hence the clone; with no target the event is
    // dropped.
    if (m_target) wxQueueEvent(m_target, event.Clone());
}

}  // namespace reporter
