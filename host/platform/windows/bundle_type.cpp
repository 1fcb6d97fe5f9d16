// Tells the bundle-type query which installer kind produced this executable.
// "UNK" is the value for a kind that is not recognised. The text sits in a
// section of its own under a fixed symbol so that it can be found by name in
// the built file, apart from the ordinary read-only data.

#if defined(_MSC_VER)
#pragma section(".bndltyp", read)
extern "C" __declspec(allocate(".bndltyp")) const char moravel_bundle_type[] = "UNK";
// Nothing refers to the symbol; keep the linker from dropping it.
#if defined(_M_IX86)
#pragma comment(linker, "/include:_moravel_bundle_type")
#else
#pragma comment(linker, "/include:moravel_bundle_type")
#endif
#elif defined(__GNUC__)
extern "C" __attribute__((section(".bndltyp"), used)) const char moravel_bundle_type[] = "UNK";
#else
extern "C" const char moravel_bundle_type[] = "UNK";
#endif
