/* Identifiers of the stub's resources. Plain defines, so the resource
   script and the C++ code read the same file. */
#ifndef TAVO_RESOURCE_IDS_H
#define TAVO_RESOURCE_IDS_H

#define TAVO_IDD_PROGRESS 103 /* the progress dialog template */
#define TAVO_IDI_MAIN 103     /* the icon group */

#define TAVO_IDC_METER 1002 /* owner-drawn meter */
#define TAVO_IDC_TEXT 1003  /* text line that names the work folder */

/* The packager's choices for unattended installs (raw data, written by
   tavopack; the stub built alone has none). */
#define TAVO_IDR_CHOICES 1

#define TAVO_IDS_DATA_ERROR 2        /* damaged payload */
#define TAVO_IDS_WRITE_ERROR_HEAD 3  /* text before the file's path */
#define TAVO_IDS_WRITE_ERROR_TAIL 4  /* text after the file's path */
#define TAVO_IDS_NO_OUTCOME 5        /* the dialog ended without an outcome */
#define TAVO_IDS_NO_MEMORY 6         /* no memory to unpack the payload into */
#define TAVO_IDS_BOX_CAPTION 7       /* the caption of every message box */

#endif
