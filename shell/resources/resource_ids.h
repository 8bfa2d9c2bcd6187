/* Resource ids of tidewick.exe, shared by the resource script and the code that loads them. */
#pragma once

/* The application icon: the window's and the tray's. */
#define TIDEWICK_ICON_ID 1
