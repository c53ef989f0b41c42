// The extended-length form of a Windows path, "\\?\C:\dir" or
// "\\?\UNC\server\share\dir", which the system's wide file calls take up
// to 32,767 characters long instead of stopping at 260. In that form the
// system neither turns '/' into '\' nor resolves "." and "..", nor drops a
// name's trailing dots and spaces, so it is only made from a path that is
// already absolute and in its normal form (what GetFullPathNameW gives).
// The rules are portable, so that the host tests cover the buffers' edges;
// only the Windows layer uses them, where wchar_t is a UTF-16 unit.
#pragma once

namespace platform {

// True for a path in the extended ("\\?\") or device ("\\.\") form, which the
// system takes as it is.
bool IsExtendedOrDevicePath(const wchar_t* path);

// Writes the extended form of path into out (room units, its terminator
// included) and returns its length: "\\?\" in front of a drive path
// ("C:\..."), "\\?\UNC\" in place of a UNC path's "\\" ("\\server\..."), a
// path already in the extended or device form copied as it is. 0 when path
// is none of these forms (relative, rooted without a drive, "C:" without its
// backslash) or the result does not fit; out is then unchanged.
int ToExtendedLengthPath(const wchar_t* path, wchar_t* out, int room);

}  // namespace platform
