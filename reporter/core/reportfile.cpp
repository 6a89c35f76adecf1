#include "reporter/core/reportfile.h"

#include <wx/file.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include <memory>

#include "reporter/core/versioninfo.h"

namespace reporter {
namespace {

void SetError(wxString* error, const wxString& text) {
    if (error) *error = text;
}

bool SaveDocument(const wxXmlDocument& doc, const wxString& path, wxString* error) {
    wxMemoryOutputStream memory;
    if (!doc.Save(memory, 2)) {
        SetError(error, wxString::Format(_("The crash report %s could not be written."), path));
        return false;
    }
    const wxStreamBuffer* buffer = memory.GetOutputStreamBuffer();
    return ReplaceFileContents(path, buffer->GetBufferStart(), buffer->GetIntPosition(), error);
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
    if (name.GetExt().IsSameAs("xml", false)) return dumpPath + ".xml";
    name.SetExt("xml");
    return name.GetFullPath();
}

wxString CleanUserText(const wxString& text) {
    wxString clean;
    clean.reserve(text.length());
    for (wxUniChar c : text) {
        wxUint32 v = c.GetValue();
        bool control = (v < 0x20 && v != '\t' && v != '\n') || (v >= 0x7F && v <= 0x9F);
        bool notXml = v == 0xFFFE || v == 0xFFFF || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF;
        if (!control && !notXml) clean += c;
    }
    return clean;
}

bool ReplaceFileContents(const wxString& path, const void* data, std::size_t size,
                         wxString* error) {
    wxLogNull quiet;
    wxFileName target(path);
    wxString temp = wxFileName::CreateTempFileName(target.GetPathWithSep() + target.GetName());
    if (temp.empty()) {
        SetError(error, wxString::Format(_("The file %s could not be created."), path));
        return false;
    }
    bool ok = false;
    {
        wxFile file;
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
    module->AddAttribute("Name", CleanUserText(appPath));
    module->AddAttribute("FileVersion", version.GetFileVersionString());
    module->AddAttribute("ProductVersion", version.GetProductVersionString());
    return SaveDocument(*doc, ReportPathFor(dumpPath), error);
}

bool AppendUserData(const wxString& reportPath, const wxString& email, const wxString& comments,
                    wxString* error) {
    wxLogNull quiet;
    auto doc = std::make_unique<wxXmlDocument>();
    if (!wxFileName::FileExists(reportPath) || !doc->Load(reportPath, "UTF-8") || !doc->GetRoot()) {
        doc = NewReport();
    }
    doc->SetFileEncoding("utf-8");
    wxXmlNode* root = doc->GetRoot();
    auto* user = new wxXmlNode(wxXML_ELEMENT_NODE, "UserData");
    user->AddAttribute("email", CleanUserText(email));
    user->AddAttribute("comments", CleanUserText(comments));
    wxXmlNode* last = root->GetChildren();
    while (last && last->GetNext()) last = last->GetNext();
    if (last)
        root->InsertChildAfter(user, last);
    else
        root->AddChild(user);
    return SaveDocument(*doc, reportPath, error);
}

}  // namespace reporter
