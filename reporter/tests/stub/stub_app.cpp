// Stands in for a client application: writes its arguments, one a line, to
// "<its own path>.args".
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 1) return 2;
    std::ofstream out{std::string{argv[0]} + ".args", std::ios::trunc};
    for (int i = 0; i < argc; ++i) out << argv[i] << '\n';
    return out ? 0 : 1;
}
