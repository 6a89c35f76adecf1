/*
 * Builds, reads and rewrites the XML crash report beside a dump with the framework's XML classes.
 * Every write goes through SaveDocument, which serialises into memory and hands the bytes to
 * ReplaceFileContents, so the old report stays whole until the new one is complete. ReadReport
 * checks the file's kind, size and nesting before anything parses it into a tree. AppendUserData
 * relies on those checks and starts a fresh report when the old one is missing or not XML.
 */
#include "reporter/core/reportfile.h"

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "reporter/core/versioninfo.h"

namespace reporter {
namespace {

void SetError(wxString* error, const wxString& text) {
    if (error) *error = text;
}

bool SaveDocument(const wxXmlDocument& doc, const wxString& path, wxString* error) {
    wxMemoryOutputStream memory;
    // Indented by two spaces; a failure here leaves the file untouched.
    if (!doc.Save(memory, 2)) {
        SetError(error, wxString::Format(_("The crash report %s could not be written."), path));
        return false;
    }
    const wxStreamBuffer* buffer = memory.GetOutputStreamBuffer();
    return ReplaceFileContents(path, buffer->GetBufferStart(), buffer->GetIntPosition(), error);
}

struct FileDescriptor {
    explicit FileDescriptor(int open) : fd(open) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    // Closes the descriptor on every return path of ReadReport once it is open.
    ~FileDescriptor() { ::close(fd); }
    const int fd;
};

// How deep the elements of an XML text nest, as far as it is well-formed;
// counted without building a tree, and no further than one beyond the limit.
int NestingDepth(const std::string& text) {
    struct Count {
        XML_Parser parser;
        int depth = 0;
        int deepest = 0;
    };
    const std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr),
                                                                         &XML_ParserFree);
    // Without a parser the depth cannot be checked, so the text is reported as too deep and
    // refused.
    if (!parser) return kMaxReportDepth + 1;
    // The parser is kept in the count so that the start handler can stop it.
    Count count{parser.get()};
    XML_SetUserData(parser.get(), &count);
    XML_SetElementHandler(
        parser.get(),
        [](void* data, const XML_Char*, const XML_Char**) {
            auto* c = static_cast<Count*>(data);
            c->deepest = std::max(c->deepest, ++c->depth);
            // Stopping at the first element past the limit caps the result at kMaxReportDepth + 1.
            // A malformed text ends the parse at its error, keeping the depth reached so far.
            if (c->depth > kMaxReportDepth) XML_StopParser(c->parser, XML_FALSE);
        },
        [](void* data, const XML_Char*) { --static_cast<Count*>(data)->depth; });
    // The text is at most kMaxReportBytes long, well within an int.
    XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE);
    return count.deepest;
}

std::unique_ptr<wxXmlDocument> NewReport() {
    auto doc = std::make_unique<wxXmlDocument>();
    doc->SetFileEncoding("utf-8");
    doc->SetRoot(new wxXmlNode(wxXML_ELEMENT_NODE, "CrashReport"));
    return doc;
}

}  // namespace

wxString ReportPathFor(const wxString& dumpPath) {
    wxFileName name(dumpPath);
    // Example: crash.dmp becomes crash.xml, crash becomes crash.xml, and crash.XML becomes
    // crash.XML.xml.
    if (name.GetExt().IsSameAs("xml", false)) return dumpPath + ".xml";
    name.SetExt("xml");
    return name.GetFullPath();
}

wxString CleanUserText(const wxString& text) {
    wxString clean;
    clean.reserve(text.length());
    for (wxUniChar c : text) {
        wxUint32 v = c.GetValue();
        // Carriage return goes with the rest, so a\r\nb becomes a\nb.
        bool control = (v < 0x20 && v != '\t' && v != '\n') || (v >= 0x7F && v <= 0x9F);
        // Code points XML cannot hold: the two noncharacters, surrogate values and anything beyond
        // Unicode.
        bool notXml = v == 0xFFFE || v == 0xFFFF || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF;
        if (!control && !notXml) clean += c;
    }
    return clean;
}

bool ReplaceFileContents(const wxString& path, const void* data, std::size_t size,
                         wxString* error) {
    // Silences the framework's log messages; failures are reported only through error.
    wxLogNull quiet;
    wxFileName target(path);
    // The temporary file is made in the target's folder with the target's name as prefix, so the
    // rename stays within one file system.
    wxString temp = wxFileName::CreateTempFileName(target.GetPathWithSep() + target.GetName());
    if (temp.empty()) {
        SetError(error, wxString::Format(_("The file %s could not be created."), path));
        return false;
    }
    bool ok = false;
    {
        wxFile file;
        // The file is closed, and the close checked, inside this scope before the rename.
        ok = file.Open(temp, wxFile::write) && file.Write(data, size) == size && file.Close();
    }
    if (ok) ok = wxRenameFile(temp, path, true);
    if (!ok) {
        wxRemoveFile(temp);
        SetError(error, wxString::Format(_("The file %s could not be written."), path));
    }
    return ok;
}

bool WriteReportModuleInfo(const wxString& dumpPath, const wxString& appPath, wxString* error) {
    wxLogNull quiet;
    ModuleVersionInfo version(appPath);
    auto doc = NewReport();
    auto* moduleInfo = new wxXmlNode(doc->GetRoot(), wxXML_ELEMENT_NODE, "ModuleInfo");
    auto* module = new wxXmlNode(moduleInfo, wxXML_ELEMENT_NODE, "Module");
    // The path is cleaned like user text so that it cannot put characters XML refuses into the
    // attribute.
    module->AddAttribute("Name", CleanUserText(appPath));
    module->AddAttribute("FileVersion", version.GetFileVersionString());
    module->AddAttribute("ProductVersion", version.GetProductVersionString());
    return SaveDocument(*doc, ReportPathFor(dumpPath), error);
}

ReportRead ReadReport(const wxString& path, std::string* bytes, wxString* error) {
    bytes->clear();
    // Without blocking: a FIFO there must not hold the reader.
    const int fd = ::open(path.utf8_string().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Only a missing file counts as kMissing; any other open failure, such as a lack of
    // permission, is refused.
    if (fd < 0 && errno == ENOENT) return ReportRead::kMissing;
    const auto refuse = [&](const wxString& why) {
        SetError(error, why);
        // bytes is emptied so that a caller never gets part of a refused file.
        bytes->clear();
        return ReportRead::kRefused;
    };
    const auto unreadable = [&] {
        return refuse(
            wxString::Format(_("The crash report %s is not a file that can be read."), path));
    };
    if (fd < 0) return unreadable();
    const FileDescriptor owner{fd};
    struct stat info {};
    // Directories, devices and FIFOs are refused here, before any read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return unreadable();
    const wxString tooLarge =
        wxString::Format(_("The crash report %s is larger than %u KiB and is not read."), path,
                         static_cast<unsigned>(kMaxReportBytes / 1024));
    if (static_cast<std::uint64_t>(info.st_size) > kMaxReportBytes) return refuse(tooLarge);
    // One byte more than the limit tells a file that grew meanwhile.
    bytes->resize(kMaxReportBytes + 1);
    std::size_t got = 0;
    while (got < bytes->size()) {
        const ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return unreadable();
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > kMaxReportBytes) return refuse(tooLarge);
    bytes->resize(got);
    if (NestingDepth(*bytes) > kMaxReportDepth)
        return refuse(wxString::Format(
            _("The crash report %s nests its elements more than %d deep and is not read."), path,
            kMaxReportDepth));
    return ReportRead::kRead;
}

bool AppendUserData(const wxString& reportPath, const wxString& email, const wxString& comments,
                    wxString* error) {
    wxLogNull quiet;
    std::string bytes;
    const ReportRead read = ReadReport(reportPath, &bytes, error);
    // A refused report is not overwritten; error already holds the reason from ReadReport.
    if (read == ReportRead::kRefused) return false;
    auto doc = std::make_unique<wxXmlDocument>();
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    // Missing, unparsable or rootless text all give a fresh report holding only the user data.
    if (read == ReportRead::kMissing || !doc->Load(stream, "UTF-8") || !doc->GetRoot()) {
        doc = NewReport();
    }
    doc->SetFileEncoding("utf-8");
    wxXmlNode* root = doc->GetRoot();
    auto* user = new wxXmlNode(wxXML_ELEMENT_NODE, "UserData");
    user->AddAttribute("email", CleanUserText(email));
    user->AddAttribute("comments", CleanUserText(comments));
    // The user data goes after the root's last child, or becomes its first child when it has none.
    wxXmlNode* last = root->GetChildren();
    while (last && last->GetNext()) last = last->GetNext();
    if (last)
        root->InsertChildAfter(user, last);
    else
        root->AddChild(user);
    return SaveDocument(*doc, reportPath, error);
}

}  // namespace reporter
