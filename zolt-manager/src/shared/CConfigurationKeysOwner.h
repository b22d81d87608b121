// The record that holds a charge point's configuration keys (through its
// central-system parameters): a write of the keys over the HTTP interface
// pushes them to its unit through it. The charge point record implements it,
// so that the keys reach it without depending on it.
//
// Threads: called on the thread that writes the keys (an HTTP worker).
#pragma once

class CConfigurationKeysOwner
{
public:
    // Writes the whole configuration-key object to the unit: the write's
    // result.
    virtual int iSendObjectConfigurationKeys() = 0;

protected:
    ~CConfigurationKeysOwner() = default;
};
