/* A program for a terminal window in the paste tests: puts its terminal in raw mode and appends
 * every byte it reads, as two hex digits, to the file named by its argument; writes "ready" there
 * first. What lands in the file is exactly what the terminal sent to the program. */
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    FILE *log = fopen(argv[1], "a");
    if (!log)
        return 1;
    struct termios mode;
    if (tcgetattr(STDIN_FILENO, &mode) == 0) {
        cfmakeraw(&mode);
        tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    }
    fputs("ready\n", log);
    fflush(log);
    unsigned char byte;
    while (read(STDIN_FILENO, &byte, 1) == 1) {
        fprintf(log, "%02x", byte);
        fflush(log);
    }
    fclose(log);
    return 0;
}
