// The two class programs of libpagegen and their entries (entries.cpp exports them under the names the
// run-time calls).
#pragma once

namespace zv::pagegen {

// Loads the class (class initialisation once per process) and answers 0.
int camelot_entry();
int magicbit_entry();
// Clear the per-method first-entry switches; the class stays initialised.
void camelot_reset();
void magicbit_reset();

}  // namespace zv::pagegen
