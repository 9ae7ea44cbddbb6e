#ifndef MOXFamilyExport_H
#define MOXFamilyExport_H

// Symbols of the family's base services that a library built on them re-exports to its callers
// (the diagnostic stream redirection, for instance). Everything else stays hidden.
#if defined(__GNUC__) || defined(__clang__)
#define MOX_FAMILY_EXPORT __attribute__((visibility("default")))
#else
#define MOX_FAMILY_EXPORT
#endif

#endif
