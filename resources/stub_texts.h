/* Every text the stub shows, once per language: English (United States)
   and German (Germany). The resource script (resources/stub.rc) and the
   host's stand-in for the resources (platform/host/resources_host.cpp) both
   take them from here, so this file holds only defines of string literals,
   written so that the resource compiler and C++ read the same characters:
   - The file is UTF-8. The resource script declares code page 65001 and
     the host hands texts on as UTF-8, so neither converts anything.
   - A double quote is written \042: the resource compiler wants "" for it
     (and warns on \"), while C++ reads "" as an empty second literal.
   - Adjacent literals are joined by both, so long texts are split at their
     line breaks. */
#ifndef TAVO_STUB_TEXTS_H
#define TAVO_STUB_TEXTS_H

#include "resources/resource_ids.h"

/* The progress dialog (TAVO_IDD_PROGRESS): its caption, and the line above
   the work folder's path (TAVO_IDC_TEXT). */
#define TAVO_TEXT_PROGRESS_CAPTION_EN "Preparing Tavo Installation"
#define TAVO_TEXT_PROGRESS_LINE_EN "Please wait while decompressing installation files to:\n"
#define TAVO_TEXT_PROGRESS_CAPTION_DE "Bereite Tavo Installation vor"
#define TAVO_TEXT_PROGRESS_LINE_DE "Entpacke Tavo-Installationsdateien nach:\n"

/* The string table, as X(id, English, German) for each message. The write
   error's head and tail go either side of the file's path. */
#define TAVO_STUB_STRINGS(X)                                                                \
  X(TAVO_IDS_DATA_ERROR,                                                                    \
    "Error in installationdata!\r\n"                                                        \
    "The installprogram is corrupted, maybe it was damaged during downloading.\r\n"         \
    "Aborting installation",                                                                \
    "Fehler in den Installationsdaten\r\n"                                                  \
    "Das Installationsprogramm ist defekt, evtl. wurde es beim Transport beschädigt\r\n"    \
    "Installation wurde abgebrochen!")                                                      \
  X(TAVO_IDS_WRITE_ERROR_HEAD,                                                              \
    "Error copying the file: \042",                                                         \
    "Fehler beim Kopieren der Datei: \042")                                                 \
  X(TAVO_IDS_WRITE_ERROR_TAIL,                                                              \
    "\042\r\nMaybe the harddisc is full or you haven't got write permission.",              \
    "\042\r\nEvtl. ist die Festplatte voll oder es sind keine Schreibrechte vorhanden?")    \
  X(TAVO_IDS_NO_OUTCOME,                                                                    \
    "There was an error decompressing the files",                                           \
    "Beim Entpacken der Installationsdaten trat ein fataler Fehler auf")                    \
  X(TAVO_IDS_NO_MEMORY,                                                                     \
    "Not enough memory to unpack the installation files",                                   \
    "Nicht genug Arbeitsspeicher, um die Installationsdateien zu entpacken")               \
  X(TAVO_IDS_BOX_CAPTION, "Tavo! Installer", "Tavo! Installer")

#endif
