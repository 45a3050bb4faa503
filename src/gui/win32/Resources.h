#pragma once

// Resource numbers shared by Kestrune.rc and the code (plain macros: the
// resource compiler reads this file too).
#define KESTRUNE_ICON 1
