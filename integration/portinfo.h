// Where a printer's print server (the controller) is: the printer knows only
// its port, share, printer and server names; the controller's host and queue
// are worked out from them through a fixed sequence of sources.
#pragma once

#include <cstddef>
#include <string>

#include "platform/base/win32.h"

namespace integration {

class CPortInfo {
  public:
    explicit CPortInfo(HANDLE printer);
    CPortInfo(const CPortInfo&) = delete;
    CPortInfo& operator=(const CPortInfo&) = delete;

    // 1 when a host was found; host and queue are written, cut to their sizes
    // in characters. A size of 0 counts as no buffer.
    int ResolveServerHost(char16_t* host, std::size_t hostSize, char16_t* queue,
                          std::size_t queueSize);
    int IsResolvedByDevice() const { return resolvedByDevice_; }
    int HasServerName() const;
    int IsConnectionToController(HANDLE printer) const;
    int LacksAdminAccess() const;

    int IsValid() const { return valid_; }
    const std::u16string& PortName() const { return port_; }
    const std::u16string& ShareName() const { return share_; }
    const std::u16string& PrinterName() const { return printerName_; }
    const std::u16string& ServerName() const { return server_; }

  private:
    int ResolveDeviceLocation(std::u16string& host);

    int valid_ = 0;
    int resolvedByDevice_ = 0;
    std::u16string port_;
    std::u16string share_;
    std::u16string printerName_;
    std::u16string server_;
    HANDLE printer_ = nullptr;
};

// 1 when this process is a sheet host, whose printers are never resolved.
int IsSheetHostProcess();
// 1 when the controller's own service runs on this machine.
int IsLocalControllerService();
// 1 for a port that prints on this machine: a file in an existing folder,
// "FILE:", COMn: or LPTn:.
int IsLocalPort(const std::u16string& port);
// The Standard TCP/IP port monitor's entry of the port: 1 with its host; the
// queue follows from its protocol and port number.
int ReadTcpIpPortHost(const std::u16string& port, std::u16string& host, std::u16string& queue);
// Host and queue from the patterns of a port, printer or server name.
int ParseHostFromName(const std::u16string& name, std::u16string& host, std::u16string& queue);
// 1 when the name is made of letters, digits and '-' only (also when empty).
int IsPlainHostName(const char16_t* name);
// The host part of a device's location text (its second '/'-separated token
// up to a ':'); 0 when there is none or it is longer than 63 characters.
int HostFromLocation(const std::u16string& location, std::u16string& host);

}  // namespace integration
