// The opense-basic ROM beside the running program, where the zip puts it.
#include "rom_location.h"

#include "bytes.h"

#include <windows.h>

#include <string>

namespace tape::turbo {

std::filesystem::path opense_rom_location() {
    // The buffer grows until the whole name fits: a folder may be deeper
    // than MAX_PATH.
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, name.data(), DWORD(name.size()));
        if (length == 0)
            throw TapeError("cannot find the folder of this program (error " +
                            std::to_string(::GetLastError()) + ")");
        if (length < name.size()) {
            name.resize(length);
            return std::filesystem::path(name).parent_path() / "opense.rom";
        }
        name.resize(name.size() * 2);
    }
}

}  // namespace tape::turbo
