// The project's web site, which the About dialog of either face links to.
#pragma once

// A reserved documentation host until it has its own.
inline constexpr char about_host[] = "havrelin.example";
