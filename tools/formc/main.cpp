// formc <input.form> <output.tpf0>: compiles the text description of a form into the binary
// component stream the program stores as a resource. Errors go to stderr as
// "file:line:column: error: ..." and end the tool with exit code 1.
#include "tools/formc/form_text.h"

#include "toolkit/sysutils.h"
#include "toolkit/tpf0.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int Usage()
{
    std::cerr << "usage: formc <input.form> <output.tpf0>\n";
    return 1;
}

int Error(const std::string& where, const std::string& message)
{
    std::cerr << where << ": error: " << message << "\n";
    return 1;
}

int Compile(const std::string& input, const std::string& output)
{
    std::ifstream in(input, std::ios::binary);
    if (!in) return Error(input, "cannot open the file");
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return Error(input, "cannot read the file");

    std::vector<std::byte> stream;
    try {
        stream = tk::tpf0::Write(formc::ParseFormText(text));
        // What the program will read must read: the reader's checks are the final word.
        tk::tpf0::Read(stream);
    } catch (const formc::FormTextError& e) {
        return Error(input + ":" + std::to_string(e.Line()) + ":" + std::to_string(e.Column()),
                     e.Detail());
    } catch (const tk::Exception& e) {
        return Error(input, e.Message());
    }

    // Write beside the target and rename, so a failed run leaves no half-written stream.
    const std::string temporary = output + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(stream.data()),
                  static_cast<std::streamsize>(stream.size()));
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            return Error(output, "cannot write the file");
        }
    }
    if (std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::remove(temporary.c_str());
        return Error(output, "cannot write the file");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) return Usage();
    try {
        return Compile(argv[1], argv[2]);
    } catch (const std::exception& e) {
        return Error(argv[1], e.what());
    }
}
