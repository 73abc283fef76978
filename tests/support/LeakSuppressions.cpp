// What the sanitizer build's leak check leaves out in every test program: the x265 encoder
// beneath libheif, which makes the HEIF fixtures, keeps a few buffers until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265\n"; }
