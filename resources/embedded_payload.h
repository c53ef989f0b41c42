// The payload record linked into a host installer's read-only data: packed
// size, unpacked size (32-bit little endian), then the packed bytes, ending
// where the end symbol stands. A Windows installer carries it in a section
// of its own instead, which its entry finds in the section table.
#pragma once

extern "C" const unsigned char tavo_payload_record[];
extern "C" const unsigned char tavo_payload_record_end[];
