/* The smallest program that does what `ruxplay info` starts with: open a file with libgme and
 * print its track count. The start-up benchmark times ruxplay against it. */
#include <gme/gme.h>
#include <stdio.h>

int main(int argc, char** argv) {
    Music_Emu* emu = NULL;
    if (argc != 2 || gme_open_file(argv[1], &emu, 44100) != NULL)
        return 1;
    printf("%d\n", gme_track_count(emu));
    gme_delete(emu);
    return 0;
}
