// The globals of this group's items, back to their load state (see core/plugin_state.h).
#include "core/plugin_state.h"

void ResetBootState() {}
