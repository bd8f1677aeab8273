// fuzz_gltf.cpp: fuzzes the glTF writer on what the real-file reading makes
// of an OBJ file and its library: every write succeeds, as a .glb whose
// chunks fill the file and as a .gltf, or fails with a message.
#include "harness.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silenceStdout();
    return 0;
}

// Serves both the reader's and the writer's options, so a null or empty warning from either one
// stops the run.
static void checkWarning(void*, const char* message)
{
    fuzz::require(message && message[0] != '\0', "an empty warning");
}

static void checkGLB(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint32_t header[5];
    // This must come before the memcpy, which takes 20 bytes whatever the file holds.
    fuzz::require(bytes.size() >= sizeof header, "a .glb shorter than its header");
    memcpy(header, bytes.data(), sizeof header);
    fuzz::require(header[0] == 0x46546c67u && header[1] == 2, "a .glb without its magic");
    fuzz::require(header[2] == bytes.size(), "a .glb's length is not its size");
    // The 20 is the 12-byte file header plus the 8-byte chunk header. The sum is 64-bit because a
    // length of 0xfffffffc would wrap to 16 in 32 bits and pass.
    fuzz::require(header[3] % 4 == 0 && 20 + uint64_t(header[3]) <= bytes.size(),
                  "a .glb's JSON chunk does not fit");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path;
    // In libFuzzer, -1 keeps the input out of the corpus, while 0 lets it in.
    if (!fuzz::stageModel(data, size, &path))
        return -1;
    TarnReadOptions reading = tarnDefaultReadOptions();
    reading.warning = checkWarning;
    char error[256];
    TarnModel* model = tarnReadOBJWithOptions(path.c_str(), &reading, error, sizeof error);
    if (!model)
        return 0;
    TarnGLTFOptions writing = tarnDefaultGLTFOptions();
    writing.warning = checkWarning;
    for (const char* name : {"out.glb", "out.gltf"}) {
        std::string out = fuzz::scratchDir() + "/" + name;
        // Overwrites what earlier calls left, so a terminator found after a failure was put there
        // by this write.
        memset(error, 'x', sizeof error);
        if (tarnWriteGLTF(model, out.c_str(), &writing, error, sizeof error)) {
            if (strcmp(name, "out.glb") == 0)
                checkGLB(out);
        } else {
            fuzz::require(memchr(error, '\0', sizeof error) != nullptr, "error not terminated");
            fuzz::require(error[0] != '\0', "failure without a message");
        }
        // The .glb is written with the default order and the .gltf with the opposite one.
        writing.fileorder = !writing.fileorder;
    }
    tarnFreeModel(model);
    return 0;
}
