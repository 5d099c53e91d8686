/*
 * VELTO_EXPORT marks a name the bundle exports; everything else is hidden
 * (bundles are compiled with hidden visibility). The names that actually
 * leave a bundle are fixed by its version script; this only keeps them
 * visible to it. The bottom of the framework's headers: it includes nothing.
 */
#ifndef VELTO_EXPORT_H
#define VELTO_EXPORT_H

#if defined(__GNUC__)
#define VELTO_EXPORT __attribute__((visibility("default")))
#else
#define VELTO_EXPORT
#endif

#endif
