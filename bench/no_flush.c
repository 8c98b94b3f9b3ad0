/* Linux only: preloaded into Wine by the update benchmark to measure the launch path without its
 * flushes. Wine's FlushFileBuffers is fsync (or fdatasync) of the file; here both return at once,
 * as unzip and bsdtar, which do not flush, would. Nothing else changes. */
int fsync(int fd) { (void)fd; return 0; }
int fdatasync(int fd) { (void)fd; return 0; }
