// Fontconfig keeps its configuration for the life of the process and frees it at no point
// a program reaches; LeakSanitizer reports that as a leak in every binary that draws text.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
