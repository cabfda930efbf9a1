// Fuzz target for the stored-form path: bytes -> tk::tpf0::Read -> tk::LoadComponent into the
// program's own main form (TForm1, with its published fields and click handler) -> native windows
// created against the recording fake back end -> the form released.
//
// What must hold for every input:
//   - the form is built, or a tk::Exception-derived exception says why not (anything else thrown
//     escapes and ends the run as a finding, as do sanitizer reports and leaks);
//   - a stream the reader accepts can be written, the written stream is read again, and writing
//     that gives the very same bytes (the writer's output is canonical).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "fake_backend.h"
#include "mainwindow/Unit1.h"
#include "toolkit/loader.h"
#include "toolkit/tpf0.h"

namespace {

[[noreturn]] void Finding(const char* what)
{
    // abort(): libFuzzer keeps the input as a crash artifact.
    std::fprintf(stderr, "tpf0_fuzz: %s\n", what);
    std::abort();
}

void CheckRoundTrip(const tk::tpf0::ComponentNode& node)
{
    std::vector<std::byte> written;
    try {
        written = tk::tpf0::Write(node);
    } catch (const tk::Exception& error) {
        std::fprintf(stderr, "tpf0_fuzz: Write refused a tree that Read accepted: %s\n", error.what());
        std::abort();
    }
    tk::tpf0::ComponentNode again;
    try {
        again = tk::tpf0::Read(written);
    } catch (const tk::Exception& error) {
        std::fprintf(stderr, "tpf0_fuzz: Read refused what Write wrote: %s\n", error.what());
        std::abort();
    }
    if (tk::tpf0::Write(again) != written) Finding("writing the stream read back gives other bytes");
}

void Load(const tk::tpf0::ComponentNode& node)
{
    // As the application makes its forms: constructed, given its class, then read and shown.
    auto form = std::make_unique<TForm1>(nullptr);
    form->SetClassType(TForm1::ClassInfo());
    try {
        tk::LoadComponent(*form, node);
        form->CreateHandle();
    } catch (const tk::Exception&) {
        // Refused: what was made so far is released with the form.
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    // Installed for the whole run, on the thread that runs the inputs (the "main thread"), and
    // deliberately never released: reachable from here until the process ends.
    static fake::Backend* const backend = new fake::Backend;
    (void)backend;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
    tk::tpf0::ComponentNode node;
    try {
        node = tk::tpf0::Read(bytes);
    } catch (const tk::Exception&) {
        return 0;  // damaged streams are refused, which is all they may do
    }
    CheckRoundTrip(node);
    Load(node);
    return 0;
}
