// Writes the seeds of the reader's fuzz target into the folder given: the odd
// and refused TZX tapes of the reader's tests, and TAP, PZX and CSW images of
// every kind of block, odd ones among them.
//
//     build/tape/tests/write_fuzz_seeds tape/fuzz/corpus/reader
#include "format_images.h"
#include "odd_tapes.h"

#include <filesystem>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: write_fuzz_seeds FOLDER\n";
        return 2;
    }
    namespace fs = std::filesystem;
    using namespace tape::testing;
    const fs::path folder = argv[1];
    try {
        fs::create_directories(folder);
        std::size_t written = 0;
        const auto write = [&](const std::string& name, const tape::Bytes& image) {
            tape::write_file_atomically(folder / name, image);
            ++written;
        };
        for (const OddTape& odd : odd_tapes()) write(std::string(odd.name) + ".tzx", odd.image);
        for (const RefusedTape& refused : refused_tapes()) write(std::string(refused.name) + ".tzx", refused.image);
        for (const auto& [name, image] : format_seeds()) write(name, image);
        std::cout << written << " seeds in " << folder.string() << "\n";
    } catch (const std::exception& error) {
        std::cerr << "write_fuzz_seeds: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
