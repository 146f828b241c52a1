// What a user's lookup does with dig's answer, as a whole process: read the
// text (a file, or standard input) and parse it. Exits 1 when it is no
// complete answer.
#include <Kestrane/DigParser.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char **argv)
{
    std::ifstream file;
    if (argc > 1)
        file.open(argv[1], std::ios::binary);
    std::istream &in = argc > 1 ? static_cast<std::istream &>(file) : std::cin;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return DigParser().parse(text) ? 0 : 1;
}
