-- SPDX-License-Identifier: Apache-2.0
-- Decoder of the link between the BLE offload library and the sensor hub, for
-- Wireshark and tshark 4.0 and later (Lua 5.2), in the pcapng captures that
-- `ssc-ble-scan --trace-pcap` writes.
--
-- Each packet is one envelope (link type 252, upper-PDU export: its tags name
-- this decoder and the direction). Wireshark's protobuf dissector decodes the
-- envelope and the vendor message inside with our .proto files; this file
-- only says which message type each one is: the envelope's by direction, the
-- payload's by the message id next to it. HCI bytes inside the vendor
-- messages go to the APCF decoder (apcf.lua).
--
-- Needs the protobuf dissector to find tavro_ble.proto and sns_client.proto:
-- the installed profile "SscBleClient" says where (`tshark -C SscBleClient`),
-- or `-o 'uat:protobuf_search_paths:"DIR","TRUE"'`; with
-- `-o protobuf.preload_protos:TRUE -o protobuf.pbf_as_hf:TRUE` the messages'
-- fields are filterable too (pbf.tavro_ble_scan_filter.client_id, ...).

local registered, ssclink = pcall(Proto, "ssclink", "Sensor Hub Link (BLE offload)")
if not registered then return end

local kToHub, kFromHub = 0, 1  -- pinfo.p2p_dir: sent, received.
local kApcfOpcode = 0xFD57

-- Message id: name, and the message type of its payload (nil: none).
local kMessages = {
  [130] = {"std error", "sns_std_error_event"},
  [601] = {"config", "tavro_ble_config_cmd"},
  [602] = {"no payload", nil},
  [603] = {"HCI send", "tavro_ble_hci_send_cmd"},
  [610] = {"scan start", "tavro_ble_scan_start_cmd"},
  [611] = {"scan stop", "tavro_ble_scan_stop_cmd"},
  [1102] = {"adv results", "tavro_ble_adv_evt"},
  [1109] = {"HCI error", "tavro_ble_error_event"},
  [1110] = {"scan start status", "tavro_ble_scan_start_evt"},
  [1111] = {"scan stop status", "tavro_ble_scan_stop_evt"},
}
local kMessageNames = {}
for id, message in pairs(kMessages) do kMessageNames[id] = message[1] end

local f = {
  direction = ProtoField.uint8("ssclink.direction", "Direction", base.DEC,
    {[kToHub] = "to hub (request)", [kFromHub] = "from hub (event)"}),
  msgId = ProtoField.uint32("ssclink.msg_id", "Message id", base.DEC, kMessageNames),
  message = ProtoField.string("ssclink.message", "Message"),
  payloadType = ProtoField.string("ssclink.payload_type", "Payload message type"),
  payload = ProtoField.bytes("ssclink.payload", "Payload"),
}
ssclink.fields = f

local e = {
  direction = ProtoExpert.new("ssclink.direction.unknown", "Direction not given",
    expert.group.MALFORMED, expert.severity.ERROR),
  envelope = ProtoExpert.new("ssclink.envelope.bad", "Envelope is not well-formed protobuf",
    expert.group.MALFORMED, expert.severity.ERROR),
  unknownId = ProtoExpert.new("ssclink.msg_id.unknown", "Unknown message id",
    expert.group.UNDECODED, expert.severity.WARN),
}
ssclink.experts = e

-- --- where the message ids and payloads are ---
-- Only the envelope's framing is read here, to find them; the protobuf
-- dissector decodes the fields.

local function Varint(tvb, offset, limit)
  local value, scale = 0, 1
  while offset < limit do
    local byte = tvb(offset, 1):uint()
    offset = offset + 1
    value = value + (byte % 128) * scale
    if byte < 128 then return value, offset end
    scale = scale * 128
    if scale > 2 ^ 63 then return nil end
  end
  return nil
end

-- The fields of one message in [offset, limit): {number, range} each, the
-- range holding the value (for length-delimited fields, the bytes inside).
-- Nil when the bytes are not protobuf framing.
local function Fields(tvb, offset, limit)
  local fields = {}
  while offset < limit do
    local key, at = Varint(tvb, offset, limit)
    if not key then return nil end
    local number, wireType = math.floor(key / 8), key % 8
    local size
    if wireType == 0 then
      local _, after = Varint(tvb, at, limit)
      if not after then return nil end
      size = after - at
    elseif wireType == 1 then
      size = 8
    elseif wireType == 5 then
      size = 4
    elseif wireType == 2 then
      size, at = Varint(tvb, at, limit)
      if not size then return nil end
    else
      return nil
    end
    if at + size > limit then return nil end
    fields[#fields + 1] = {number = number, wireType = wireType, offset = at, size = size}
    offset = at + size
  end
  return fields
end

local function Range(tvb, field) return tvb(field.offset, field.size) end

-- {idRange, payloadRange or nil} per message in the envelope; nil if malformed.
local function RequestMessages(tvb)
  local top = Fields(tvb, 0, tvb:len())
  if not top then return nil end
  local id, payload
  for _, field in ipairs(top) do
    if field.number == 2 and field.wireType == 5 then id = field end
    if field.number == 4 and field.wireType == 2 then
      local request = Fields(tvb, field.offset, field.offset + field.size)
      if not request then return nil end
      for _, inner in ipairs(request) do
        if inner.number == 2 and inner.wireType == 2 then payload = inner end
      end
    end
  end
  if not id then return {} end
  return {{Range(tvb, id), payload and payload.size > 0 and Range(tvb, payload) or nil}}
end

local function EventMessages(tvb)
  local top = Fields(tvb, 0, tvb:len())
  if not top then return nil end
  local messages = {}
  for _, field in ipairs(top) do
    if field.number == 2 and field.wireType == 2 then
      local event = Fields(tvb, field.offset, field.offset + field.size)
      if not event then return nil end
      local id, payload
      for _, inner in ipairs(event) do
        if inner.number == 1 and inner.wireType == 5 then id = inner end
        if inner.number == 3 and inner.wireType == 2 then payload = inner end
      end
      if id then
        messages[#messages + 1] = {Range(tvb, id),
          payload and payload.size > 0 and Range(tvb, payload) or nil}
      end
    end
  end
  return messages
end

-- --- decoding ---

local protobuf = Dissector.get("protobuf")

local function DecodeProtobuf(tvb, pinfo, tree, messageType)
  pinfo.private["pb_msg_type"] = "message," .. messageType
  pcall(Dissector.call, protobuf, tvb, pinfo, tree)
end

local function Optional(name)
  local ok, dissector = pcall(Dissector.get, name)
  return ok and dissector or nil
end

-- The bytes of an HCI packet (H4: indicator first) inside a vendor message:
-- APCF commands go to apcf.lua. Wireshark's HCI decoders need what its
-- Bluetooth layer hands them, which a Lua caller cannot give, so other HCI
-- packets stay bytes here; the btsnoop trace of the same run decodes them.
local function DecodeHci(tvb, pinfo, tree)
  local apcf = Optional("apcf.vendor")
  if apcf and tvb:len() >= 4 and tvb(0, 1):uint() == 0x01 and tvb(1, 2):le_uint() == kApcfOpcode then
    return apcf:call(tvb(1):tvb(), pinfo, tree)
  end
  return 0
end

local hciDecoder = Proto("ssclink.hci", "Sensor Hub Link HCI bytes")
hciDecoder.dissector = DecodeHci
local fieldTable = DissectorTable.get("protobuf_field")
fieldTable:add("tavro_ble_hci_send_cmd.data", hciDecoder)
fieldTable:add("tavro_ble_hci_event.data", hciDecoder)

function ssclink.dissector(tvb, pinfo, tree)
  local direction = pinfo.p2p_dir
  local subtree = tree:add(ssclink, tvb())
  if direction ~= kToHub and direction ~= kFromHub then
    subtree:add_proto_expert_info(e.direction)
    return tvb:len()
  end
  local toHub = direction == kToHub
  subtree:add(f.direction, direction):set_generated()
  local envelopeType = toHub and "sns_client_request_msg" or "sns_client_event_msg"
  DecodeProtobuf(tvb, pinfo, subtree, envelopeType)

  local messages = (toHub and RequestMessages or EventMessages)(tvb)
  local names = {}
  if not messages then
    subtree:add_proto_expert_info(e.envelope)
    messages = {}
  end
  for _, message in ipairs(messages) do
    local idRange, payloadRange = message[1], message[2]
    local id = idRange:le_uint()
    local known = kMessages[id]
    local name = known and known[1] or "unknown"
    names[#names + 1] = string.format("%s (%d)", name, id)
    local idItem = subtree:add_le(f.msgId, idRange)
    subtree:add(f.message, idRange, name)
    if not known then idItem:add_proto_expert_info(e.unknownId) end
    if payloadRange and known and known[2] then
      local payloadTree = subtree:add(f.payload, payloadRange)
      payloadTree:set_text(string.format("Payload of %s: %s", name, known[2]))
      payloadTree:add(f.payloadType, payloadRange, known[2]):set_generated()
      DecodeProtobuf(payloadRange:tvb(), pinfo, payloadTree, known[2])
    end
  end

  local summary = (toHub and "to hub: " or "from hub: ") .. table.concat(names, ", ")
  subtree:append_text(", " .. summary)
  pinfo.cols.protocol = "SSCLINK"
  pinfo.cols.info = summary
  return tvb:len()
end
