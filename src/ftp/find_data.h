#pragma once
#include "net/remote_session.h"

namespace tw::ftp {

using net::FileAttributes;
using net::kAttrDirectory;
using net::kAttrNormal;
using net::kAttrReadOnly;
using FtpDateTime = net::RemoteTime;
using FindData = net::RemoteEntry;

} // namespace tw::ftp
