// Fuzz target: the debug-command reader.  The input's lines become the
// words after the debug marker: a line holding white space is a command
// line, any other names a command file; the input itself is also offered as
// the command file "cmds".  After initdbg a few traced calls run, the table
// is written, and the tracer is reset.  Paths are kept inside a private
// directory ('/' becomes '_'), so trace files named by commands land there.
#include "fuzz/harness.h"
#include "lib/trace_internal.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setup();
    fuzz::enter_private_dir("dbgcmd");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    for (char &c : text)
        if (c == '/') c = '_';
    fuzz::clear_dir();
    fuzz::write_file("cmds", reinterpret_cast<const uint8_t *>(text.data()), text.size());

    std::vector<std::string> words = {"alinor", "a.tex", "-@"};
    size_t pos = 0;
    while (pos < text.size() && words.size() < 64) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        words.push_back(text.substr(pos, nl - pos).c_str());
        pos = nl + 1;
    }
    if (size && (data[0] & 1)) words.push_back("cmds");
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());

    try {
        kit::initdbg(&argc, argv.data());
        if (argc != 2 || argv[2]) fuzz::fail("debug words left to the program");
        kit::edbg("alinor(filename<%s>)", "a.tex");
        kit::dprintf(1, "level one\n");
        kit::dprintf(2, "level two\n");
        kit::edbg("texchr(str<%s>,sep<%s>)", "a&b", "&");
        kit::dbgactive(1);
        kit::rdbg("texchr <%s>", "&b");
        kit::dbgtable("%s", "heading\n");
        kit::rdbg("alinor");
        kit::rdbg("main 0");
    } catch (const fuzz::ProgramEnd &) {
    }
    kit::dbgreset();
    return 0;
}
