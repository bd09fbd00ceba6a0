// Monitor tags: the builder that turns phosphor chromaticities, a white and gammas into the
// tag's description Tables, the rebuild step that makes the two matrices between linear RGB and
// the connection space's XYZ, and the tag's own get and set slots.
#ifndef KRO311_PROFILEGEN_DEVICES_MONITOR_PROFILE_H
#define KRO311_PROFILEGEN_DEVICES_MONITOR_PROFILE_H

#include <cstdint>

#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/kro311.h"

namespace kro {

// Reads the description (keyed or plain form) and fills the tag; unless the creation command
// asks for the description only, runs the class's rebuild step.
void BuildMonitorProfile(kroobject* tag, bool fresh, uint32_t deviceClass, AttributeList* list);
// Makes what is missing of the monitor's working objects from its description: a description
// from the matrices of a profile-read tag, the matrices from the description, the embedded
// profile.
void RebuildMonitorSetup(kroobject* tag);
// The primaries' x, y (six values): from the description, or from the matrix of a tag that
// has none, adapted to the tag's white.
void GetMonitorPrimaries(kroobject* tag, double out[6]);

// Monitor tags answer and take their description keys; other keys go to the ColorTag's own.
uint32_t GetMonitorAttributes(kroobject* tag, uint32_t* currentKey, AttributeList* list);
void SetMonitorAttributes(kroobject* tag, AttributeList* list);
// The gamma Table and its inverse get the three gammas (created when absent).
void SetMonitorGammas(kroobject* tag, const double gammas[3]);

} // namespace kro

#endif
