/* What a small door's prompt does, as the peer the door's memory is measured
 * against: show a prompt, read a line from the caller and echo it, until the
 * caller hangs up. Plain C on the C library, nothing else. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(void) {
  char line[256];
  size_t have = 0;
  const char prompt[] = "\r\nCommand? ";
  if (write(1, prompt, sizeof prompt - 1) < 0) return 1;
  for (;;) {
    char c;
    const ssize_t n = read(0, &c, 1);
    if (n <= 0) return 0;
    if (write(1, &c, 1) < 0) return 1;
    if (c != '\r' && c != '\n' && have + 1 < sizeof line) {
      line[have++] = c;
      continue;
    }
    line[have] = '\0';
    char answer[300];
    const int len = snprintf(answer, sizeof answer, "\r\nYou typed: %s%s", line, prompt);
    if (len > 0 && write(1, answer, strlen(answer)) < 0) return 1;
    have = 0;
  }
}
