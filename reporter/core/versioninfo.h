// The version numbers of an executable module, read from the version resource
// of a Windows PE file. Any other file, or a PE file without a usable version
// resource, gives the defaults: file version 0.0.0.0, product version 0.0.0.1.
#pragma once

#include <wx/string.h>

#include <cstdint>

namespace reporter {

// The numbers of the fixed file information block of a version resource.
struct FixedFileVersion {
    uint32_t fileMS = 0;
    uint32_t fileLS = 0;
    uint32_t productMS = 0;
    uint32_t productLS = 0;
};

// Finds the fixed file information in the PE file at path. The file is outside
// input: every offset and size is checked against the file and its sections.
bool ReadFixedFileVersion(const wxString& path, FixedFileVersion* out);

class ModuleVersionInfo {
  public:
    explicit ModuleVersionInfo(const wxString& path);

    bool HasVersion() const { return m_found; }
    wxString GetFileVersionString() const;
    wxString GetProductVersionString() const;

    unsigned GetFileMajor() const { return m_version.fileMS >> 16; }
    unsigned GetFileMinor() const { return m_version.fileMS & 0xFFFF; }
    unsigned GetFileBuild() const { return m_version.fileLS >> 16; }
    unsigned GetFileRevision() const { return m_version.fileLS & 0xFFFF; }
    unsigned GetProductMajor() const { return m_version.productMS >> 16; }
    unsigned GetProductMinor() const { return m_version.productMS & 0xFFFF; }
    unsigned GetProductBuild() const { return m_version.productLS >> 16; }
    unsigned GetProductRevision() const { return m_found ? (m_version.productLS & 0xFFFF) : 1; }

  private:
    wxString m_path;
    bool m_found = false;
    FixedFileVersion m_version;
};

}  // namespace reporter
