// The payload record placed in the installer's read-only data when the
// installer is linked: packed size, unpacked size (32-bit little endian),
// then the packed bytes.
#pragma once

extern "C" const unsigned char tavo_payload_record[];
