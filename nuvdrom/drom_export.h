// What the driver module exports: everything else stays inside it.
#ifndef NUVDROM_DROM_EXPORT_H
#define NUVDROM_DROM_EXPORT_H

#define NUVDROM_EXPORT __attribute__((visibility("default")))

#endif
