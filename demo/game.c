/* A stand-in for the game's programs in the demo and the tests: it says
   which program and version it is, nothing more. */
#include <stdio.h>

int main(void) {
  puts("Varnholt demo program " DEMO_NAME " " DEMO_VERSION_TEXT);
  return 0;
}
