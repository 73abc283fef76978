#pragma once
// Opens a gate that holds workers back (anything with Open()) when it goes: declared after what
// passes through the gate, it goes first, however the test leaves, and no worker stays held.
template <class TGate>
class TOpenAtEnd {
public:
    explicit TOpenAtEnd(TGate& gate) : mGate(gate) {}
    ~TOpenAtEnd() { mGate.Open(); }
    TOpenAtEnd(const TOpenAtEnd&) = delete;
    TOpenAtEnd& operator=(const TOpenAtEnd&) = delete;

private:
    TGate& mGate;
};
