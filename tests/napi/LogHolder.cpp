// A second process of the application holding the log open: opens the file
// given as it is opened for logging, and appends each line read from standard
// input until that ends.
#include <iostream>
#include <string>

#include "local_files.h"

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    winport::AppendFile file;
    if (!file.Open(argv[1])) return 1;
    std::string line = "holder open";
    do {
        line += "\r\n";
        if (!file.Write(line.data(), line.size())) return 1;
    } while (std::getline(std::cin, line));
    return 0;
}
