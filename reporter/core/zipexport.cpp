#include "reporter/core/zipexport.h"

#include <wx/datetime.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/zipstrm.h>

#include <memory>
#include <vector>

#include "reporter/core/replacingfile.h"

namespace reporter {
namespace {

constexpr std::size_t kCopyBuffer = 64 * 1024;

bool Fail(wxString* error, const wxString& text) {
    if (error) *error = text;
    return false;
}

// The archive's bytes, through a file that replaces the target once whole.
// A write that fails is not told to the zip stream: the framework's zip
// stream, told of a failed write inside a deflated entry, crashes when it is
// closed. The bytes after it go nowhere and Failed tells of it at the end.
class ReplacingFileStream : public wxOutputStream {
  public:
    explicit ReplacingFileStream(const wxString& target) : file_(target.utf8_string()) {
        if (!file_.Ok()) m_lasterror = wxSTREAM_WRITE_ERROR;
    }
    bool Failed() const { return failed_ || !IsOk(); }
    bool Commit() { return !Failed() && file_.Commit(); }
    void Discard() { file_.Discard(); }

  protected:
    size_t OnSysWrite(const void* buffer, size_t size) override {
        if (!failed_ && !file_.Write(buffer, size)) failed_ = true;
        written_ += static_cast<wxFileOffset>(size);
        return size;
    }
    wxFileOffset OnSysTell() const override { return written_; }

  private:
    ReplacingFile file_;
    wxFileOffset written_ = 0;
    bool failed_ = false;
};

}  // namespace

wxString ZipPathFor(const wxString& folder, const wxString& dumpPath) {
    wxFileName zip(folder, wxFileName(dumpPath).GetName(), "zip");
    return zip.GetFullPath();
}

bool AddFileToZip(const wxString& path, wxZipOutputStream& zip, wxString* error) {
    wxLogNull quiet;
    if (!wxFileName::FileExists(path)) return true;
    wxFile file;
    if (!file.Open(path, wxFile::read))
        return Fail(error, wxString::Format(_("The file %s could not be opened."), path));
    wxFileOffset size = file.Length();
    if (size == wxInvalidOffset)
        return Fail(error, wxString::Format(_("The file %s could not be read."), path));
    // Deflated always: left to choose, the stream would store small files.
    auto entry = std::make_unique<wxZipEntry>(wxFileName(path).GetFullName(), wxDateTime::Now());
    entry->SetMethod(wxZIP_METHOD_DEFLATE);
    if (!zip.PutNextEntry(entry.release()))
        return Fail(error, _("The zip file could not be written."));
    std::vector<char> buffer(kCopyBuffer);
    wxFileOffset copied = 0;
    while (copied < size) {
        std::size_t want = static_cast<std::size_t>(
            std::min<wxFileOffset>(size - copied, static_cast<wxFileOffset>(buffer.size())));
        ssize_t got = file.Read(buffer.data(), want);
        if (got != static_cast<ssize_t>(want))
            return Fail(error, wxString::Format(_("The file %s could not be read."), path));
        if (!zip.WriteAll(buffer.data(), want))
            return Fail(error, _("The zip file could not be written."));
        copied += got;
    }
    // A file that grew while it was copied would be cut short in the archive.
    char extra = 0;
    if (file.Read(&extra, 1) != 0)
        return Fail(error, wxString::Format(_("The file %s changed while it was saved."), path));
    if (!zip.CloseEntry()) return Fail(error, _("The zip file could not be written."));
    return true;
}

bool ExportReportZip(const wxString& zipPath, const wxString& reportPath, const wxString& dumpPath,
                     wxString* error) {
    wxLogNull quiet;
    ReplacingFileStream out(zipPath);
    if (!out.IsOk())
        return Fail(error, wxString::Format(_("The file %s could not be created."), zipPath));
    bool written = false;
    {
        wxZipOutputStream zip(out);
        written = AddFileToZip(reportPath, zip, error) && AddFileToZip(dumpPath, zip, error);
        if (written && (!zip.Close() || out.Failed())) {
            written = false;
            Fail(error, wxString::Format(_("The file %s could not be written."), zipPath));
        }
    }
    if (!written) {
        out.Discard();
        return false;
    }
    if (!out.Commit())
        return Fail(error, wxString::Format(_("The file %s could not be written."), zipPath));
    return true;
}

}  // namespace reporter
