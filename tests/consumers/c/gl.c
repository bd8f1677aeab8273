/* gl.c: a C program that links tarn's drawing through pkg-config. */
#include <stdio.h>
#include <tarn/tarn.h>

int main(void)
{
    /* Drawing needs a GL context; that the program links is what counts. */
    void (*volatile draw)(TarnModel*, unsigned int) = tarnDraw;
    unsigned int (*volatile list)(TarnModel*, unsigned int) = tarnMakeList;
    printf("%s\n", draw && list ? "tarn-gl links" : "tarn-gl is missing");
    return 0;
}
