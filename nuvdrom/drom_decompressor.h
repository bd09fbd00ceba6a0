// The scan-line decompressors the device owns: one per memory model. Until the decoders land
// these are the empty shapes a connection creates and frees; nothing decodes through them yet.
#ifndef NUVDROM_DROM_DECOMPRESSOR_H
#define NUVDROM_DROM_DECOMPRESSOR_H

class ScanLineDecompressor {
  public:
    virtual ~ScanLineDecompressor() = default;
    // The memory model's code: false for the plain (SRAM) lines, true for the delta code.
    virtual bool IsDeltaCode() const { return false; }
    // Drops what a read left behind.
    virtual void Cleanup() {}
};

class DeltaCodeDecompressor : public ScanLineDecompressor {
  public:
    bool IsDeltaCode() const override { return true; }
};

#endif
