/*
 * Turns a packet into a frame's body and back, field by field in one fixed order without tags, so
 * WriteTo, ReadFrom and ByteSize in the header must change together.
 */
#include "ipc/BasePacket.h"

#include "ipc/base/Stream.h"

void BasePacket::WriteTo(DE::Stream* stream) const
{
    DE::StreamWriter writer(stream);
    writer.WriteInt32(toModuleId);
    writer.WriteInt32(fromModuleId);
    writer.WriteInt32(msgId);
    writer.WriteInt32(msgType);
    writer.WriteInt32(reserved);
    writer.WriteInt32(uniqId);
    writer.WriteUInt32(encrypted ? 1u : 0u);
    writer.WriteString(iv);
    writer.WriteString(msgData);
    writer.WriteString(extData);
    writer.WriteInt32(extValue);
}

void BasePacket::ReadFrom(DE::Stream* stream)
{
    DE::StreamReader reader(stream);
    toModuleId = reader.ReadInt32();
    fromModuleId = reader.ReadInt32();
    msgId = reader.ReadInt32();
    msgType = reader.ReadInt32();
    reserved = reader.ReadInt32();
    uniqId = reader.ReadInt32();
    // WriteTo sends 1 or 0 here, but any non-zero word reads as true.
    encrypted = reader.ReadInt32() != 0;
    iv = reader.ReadString();
    msgData = reader.ReadString();
    extData = reader.ReadString();
    extValue = reader.ReadInt32();
}
