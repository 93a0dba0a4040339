#pragma once

namespace desk {

// Hides the console window of the process where the platform gives it one (Windows).
void hideConsole();

} // namespace desk
