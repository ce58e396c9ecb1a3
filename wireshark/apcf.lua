-- SPDX-License-Identifier: Apache-2.0
-- APCF (advertising packet content filter) vendor command decoder for
-- Wireshark and tshark 4.0 and later (Lua 5.2).
--
-- Decodes HCI command 0xFD57 (OGF 0x3F, OCF 0x157) and the Command Complete
-- events that answer it: every sub-command Android's HCI requirements define
-- for LE_APCF_Command, with the action, filter index, each pattern and its mask.
-- Also LE_Get_Vendor_Capabilities (0xFD53) and its answer, which says how
-- many filter indices the controller holds (max_filter).
--
-- Load it with `-X lua_script:apcf.lua`, or put it into a Lua plugin folder
-- (`cmake --install` does). It needs no further setting. The HCI command and
-- event decoders hand a vendor command first to the "bthci_cmd.vendor" table,
-- then to the chip maker's decoder in "bluetooth.vendor" (keyed by the
-- company the controller names in its version information), else show it
-- undecoded. So the plugin
--  - offers itself in "bthci_cmd.vendor"; that table has no key, so in 4.0
--    only Decode As can select it there (`-d bthci_cmd.vendor,apcf.vendor`);
--  - stands in front of each chip maker's decoder, taking 0xFD57 and 0xFD53
--    and passing every other command on: Wireshark's Broadcom decoder would otherwise
--    take APCF and report some of it as malformed;
--  - as a postdissector, finds the APCF commands and events the two above did
--    not get (no company known, or one without a decoder) from the HCI
--    decoders' own fields.

-- Loaded twice (from the plugin folder and with -X lua_script), the second
-- copy steps aside instead of failing on the protocol name already taken.
local registered, apcf = pcall(Proto, "apcf", "Android APCF Vendor Command")
if not registered then return end

local kOpcode = 0xFD57
local kOpcodeCapabilities = 0xFD53
local kEventCommandComplete = 0x0E

local subCommandNames = {
  [0x00] = "Enable",
  [0x01] = "Set filtering parameters",
  [0x02] = "Broadcaster address",
  [0x03] = "Service UUID",
  [0x04] = "Solicitation UUID",
  [0x05] = "Local name",
  [0x06] = "Manufacturer data",
  [0x07] = "Service data",
  [0x08] = "Transport discovery data",
  [0x09] = "AD type",
  [0xFF] = "Read extended features",
}
local kSubReadExtendedFeatures = 0xFF

local actionNames = { [0x00] = "Add", [0x01] = "Delete", [0x02] = "Clear" }
local enableNames = { [0x00] = "Disable", [0x01] = "Enable" }
local logicNames = { [0x00] = "OR", [0x01] = "AND" }
local deliveryNames = { [0x00] = "Immediate", [0x01] = "On found", [0x02] = "Batched" }
local addressTypeNames = { [0x00] = "Public", [0x01] = "Random", [0x02] = "Either (not applicable)" }

local f = {
  subcmd = ProtoField.uint8("apcf.subcmd", "Sub-command", base.HEX, subCommandNames),
  paramLength = ProtoField.uint8("apcf.param_length", "Parameter total length", base.DEC),
  enable = ProtoField.uint8("apcf.enable", "Enable", base.HEX, enableNames),
  action = ProtoField.uint8("apcf.action", "Action", base.HEX, actionNames),
  filterIndex = ProtoField.uint8("apcf.filter_index", "Filter index", base.DEC),
  features = ProtoField.uint16("apcf.feature_selection", "Feature selection", base.HEX),
  listLogic = ProtoField.uint16("apcf.list_logic", "List logic type (bit set: AND)", base.HEX),
  filterLogic = ProtoField.uint8("apcf.filter_logic", "Filter logic type", base.HEX, logicNames),
  rssiHigh = ProtoField.int8("apcf.rssi_high", "RSSI high threshold (dBm)", base.DEC),
  deliveryMode = ProtoField.uint8("apcf.delivery_mode", "Delivery mode", base.HEX, deliveryNames),
  onFoundTimeout = ProtoField.uint16("apcf.onfound_timeout", "On-found timeout (ms)", base.DEC),
  onFoundCount = ProtoField.uint8("apcf.onfound_count", "On-found timeout count", base.DEC),
  rssiLow = ProtoField.int8("apcf.rssi_low", "RSSI low threshold (dBm)", base.DEC),
  onLostTimeout = ProtoField.uint16("apcf.onlost_timeout", "On-lost timeout (ms)", base.DEC),
  trackingEntries = ProtoField.uint16("apcf.tracking_entries", "Number of tracking entries",
    base.DEC),
  address = ProtoField.ether("apcf.address", "Broadcaster address"),
  addressType = ProtoField.uint8("apcf.address_type", "Address type", base.HEX, addressTypeNames),
  uuid16 = ProtoField.uint16("apcf.uuid16", "UUID16", base.HEX),
  uuid32 = ProtoField.uint32("apcf.uuid32", "UUID32", base.HEX),
  uuid128 = ProtoField.string("apcf.uuid128", "UUID128"),
  uuid16Mask = ProtoField.uint16("apcf.uuid16_mask", "UUID16 mask", base.HEX),
  uuid32Mask = ProtoField.uint32("apcf.uuid32_mask", "UUID32 mask", base.HEX),
  uuid128Mask = ProtoField.string("apcf.uuid128_mask", "UUID128 mask"),
  name = ProtoField.string("apcf.name", "Local name"),
  companyId = ProtoField.uint16("apcf.company_id", "Company ID", base.HEX),
  manufacturerData = ProtoField.bytes("apcf.manufacturer_data", "Manufacturer data"),
  serviceData = ProtoField.bytes("apcf.service_data", "Service data"),
  serviceDataUuid16 = ProtoField.uint16("apcf.service_data_uuid16", "Service data UUID16",
    base.HEX),
  adType = ProtoField.uint8("apcf.ad_type", "AD type", base.HEX),
  adLength = ProtoField.uint8("apcf.ad_length", "AD data length", base.DEC),
  adData = ProtoField.bytes("apcf.ad_data", "AD data"),
  mask = ProtoField.bytes("apcf.mask", "Mask"),
  unknown = ProtoField.bytes("apcf.parameters", "Undecoded parameters"),
  status = ProtoField.uint8("apcf.status", "Status", base.HEX),
  available = ProtoField.uint8("apcf.available", "Available spaces", base.DEC),
  extendedFeatures = ProtoField.uint16("apcf.extended_features", "Extended features",
    base.HEX),
  extTransportDiscovery = ProtoField.bool("apcf.extended_features.transport_discovery",
    "Transport discovery data filter", 16, nil, 0x0001),
  extAdType = ProtoField.bool("apcf.extended_features.ad_type", "AD type filter", 16, nil,
    0x0002),
}

-- LE_Get_Vendor_Capabilities return parameters after the status, in order,
-- as the versions added them: up to debug logging (v0.95), address
-- generation offload (v0.96), A2DP offload and quality report (v0.98),
-- dynamic audio buffer (v1.00). A later version's octets stay undecoded.
local capabilityFields = {}
for i, row in ipairs({
  { "max_advt_instances", "Advertising instances (deprecated)", 1, base.DEC },
  { "rpa_offload", "Private address resolution (deprecated)", 1, base.DEC },
  { "scan_results_storage", "Scan results storage (bytes)", 2, base.DEC },
  { "max_irk_list", "IRK list size", 1, base.DEC },
  { "filtering_support", "APCF filtering support", 1, base.DEC },
  { "max_filter", "APCF filter indices (max_filter)", 1, base.DEC },
  { "activity_energy_info", "Activity and energy information support", 1, base.DEC },
  { "version", "Version supported", 2, base.HEX },
  { "trackable_advertisers", "Trackable advertisers", 2, base.DEC },
  { "extended_scan", "Extended scan support", 1, base.DEC },
  { "debug_logging", "Debug logging support", 1, base.DEC },
  { "address_generation_offload", "LE address generation offload support", 1, base.DEC },
  { "a2dp_offload_mask", "A2DP source offload capabilities", 4, base.HEX },
  { "quality_report", "Bluetooth quality report support", 1, base.DEC },
  { "dynamic_audio_buffer", "Dynamic audio buffer support", 4, base.HEX },
}) do
  local make = ({ [1] = ProtoField.uint8, [2] = ProtoField.uint16,
    [4] = ProtoField.uint32 })[row[3]]
  capabilityFields[i] = { field = make("apcf.capabilities." .. row[1], row[2], row[4]),
    size = row[3], name = row[1] }
  f["capability_" .. row[1]] = capabilityFields[i].field
end

-- One bit of the feature selection (and of the list logic) per filter type.
local featureBits = {
  { "broadcaster", "Broadcaster address", 0x0001 },
  { "service_data_change", "Service data change", 0x0002 },
  { "service_uuid", "Service UUID", 0x0004 },
  { "solicitation_uuid", "Solicitation UUID", 0x0008 },
  { "local_name", "Local name", 0x0010 },
  { "manufacturer_data", "Manufacturer data", 0x0020 },
  { "service_data", "Service data", 0x0040 },
  { "ad_type", "AD type", 0x0100 },
}
local featureFields = {}
for i, bitInfo in ipairs(featureBits) do
  featureFields[i] = ProtoField.bool("apcf.feature." .. bitInfo[1], bitInfo[2], 16, nil, bitInfo[3])
  f["feature_" .. bitInfo[1]] = featureFields[i]
end

local fieldList = {}
for _, field in pairs(f) do fieldList[#fieldList + 1] = field end
apcf.fields = fieldList

local e = {
  truncated = ProtoExpert.new("apcf.truncated", "APCF parameters truncated",
    expert.group.MALFORMED, expert.severity.ERROR),
  badLength = ProtoExpert.new("apcf.bad_length",
    "Parameter total length does not match the bytes present", expert.group.MALFORMED,
    expert.severity.ERROR),
  oddPattern = ProtoExpert.new("apcf.odd_pattern",
    "Pattern and mask are not of the same length", expert.group.MALFORMED,
    expert.severity.ERROR),
  badUuid = ProtoExpert.new("apcf.bad_uuid", "UUID pattern is not of 2, 4 or 16 bytes",
    expert.group.MALFORMED, expert.severity.ERROR),
  unknownSubcmd = ProtoExpert.new("apcf.unknown_subcmd", "Unknown APCF sub-command",
    expert.group.UNDECODED, expert.severity.WARN),
  trailing = ProtoExpert.new("apcf.trailing", "Bytes after the last APCF parameter",
    expert.group.PROTOCOL, expert.severity.WARN),
}
apcf.experts = { e.truncated, e.badLength, e.oddPattern, e.badUuid, e.unknownSubcmd, e.trailing }

-- A cursor over the parameters. Every read goes through Take, which checks
-- the bounds first: a short packet ends in one "truncated" expert info, never
-- in a Lua error or an exception that would hide the fields read so far.
local Cursor = {}
Cursor.__index = Cursor

local function NewCursor(tvb, offset, tree)
  return setmetatable({ tvb = tvb, offset = offset, tree = tree, short = false }, Cursor)
end

function Cursor:Remaining()
  return self.tvb:len() - self.offset
end

function Cursor:Take(n)
  if self.short then return nil end
  if self:Remaining() < n then
    self.short = true
    self.tree:add_proto_expert_info(e.truncated)
    return nil
  end
  local range = self.tvb(self.offset, n)
  self.offset = self.offset + n
  return range
end

-- Adds a little-endian field of `n` bytes; returns its value, nil if short.
function Cursor:AddLe(field, n)
  local range = self:Take(n)
  if not range then return nil end
  self.tree:add_le(field, range)
  return range:le_uint()
end

-- The bytes left, shown as undecoded (for unknown sub-commands and answers),
-- or flagged as trailing after a fully decoded layout.
function Cursor:Rest(asTrailing)
  local n = self:Remaining()
  if n <= 0 or self.short then return end
  local range = self:Take(n)
  local item = self.tree:add(f.unknown, range)
  if asTrailing then item:add_proto_expert_info(e.trailing) end
end

local function Hex(range)
  return tostring(range:bytes()):lower()
end

-- Bytes in reverse order as hex: HCI sends UUIDs and addresses least
-- significant byte first, people read them the other way round.
local function ReversedHex(range)
  local bytes = range:bytes()
  local parts = {}
  for i = bytes:len() - 1, 0, -1 do parts[#parts + 1] = string.format("%02x", bytes:get_index(i)) end
  return table.concat(parts)
end

local function Uuid128Text(range)
  local hex = ReversedHex(range)
  return string.format("%s-%s-%s-%s-%s", hex:sub(1, 8), hex:sub(9, 12), hex:sub(13, 16),
    hex:sub(17, 20), hex:sub(21, 32))
end

local function AddUuid(c, uuidRange, maskRange)
  local n = uuidRange:len()
  if n == 2 then
    c.tree:add_le(f.uuid16, uuidRange)
    c.tree:add_le(f.uuid16Mask, maskRange)
    return string.format("0x%04x", uuidRange:le_uint())
  elseif n == 4 then
    c.tree:add_le(f.uuid32, uuidRange)
    c.tree:add_le(f.uuid32Mask, maskRange)
    return string.format("0x%08x", uuidRange:le_uint())
  end
  local text = Uuid128Text(uuidRange)
  c.tree:add(f.uuid128, uuidRange, text)
  c.tree:add(f.uuid128Mask, maskRange, Uuid128Text(maskRange))
  return text
end

-- Splits what is left into a pattern and a mask of the same length. Returns
-- both ranges, or nil (with an expert info) when the bytes are odd.
local function PatternAndMask(c)
  local n = c:Remaining()
  if n % 2 ~= 0 then
    c.tree:add_proto_expert_info(e.oddPattern)
    c:Rest(false)
    return nil
  end
  local half = math.floor(n / 2)
  return c:Take(half), c:Take(half)
end

-- Each decoder reads the parameters after action and filter index and
-- returns a short summary for the Info column.
local patternDecoders = {}

patternDecoders[0x02] = function(c)
  local range = c:Take(6)
  if not range then return "" end
  local text = ReversedHex(range):gsub("(%x%x)", "%1:"):sub(1, 17)
  c.tree:add(f.address, range, Address.ether(text))
  c:AddLe(f.addressType, 1)
  return text
end

local function DecodeUuid(c)
  local uuid, mask = PatternAndMask(c)
  if not uuid then return "" end
  local n = uuid:len()
  if n ~= 2 and n ~= 4 and n ~= 16 then
    c.tree:add(f.unknown, uuid)
    c.tree:add(f.mask, mask)
    c.tree:add_proto_expert_info(e.badUuid)
    return ""
  end
  local text = AddUuid(c, uuid, mask)
  c.tree:add(f.mask, mask)
  return text
end
patternDecoders[0x03] = DecodeUuid
patternDecoders[0x04] = DecodeUuid

patternDecoders[0x05] = function(c)
  local n = c:Remaining()
  if n <= 0 then
    c.tree:add(f.name, c.tvb(c.offset, 0), "")
    return '""'
  end
  local range = c:Take(n)
  c.tree:add(f.name, range)
  return '"' .. range:string() .. '"'
end

patternDecoders[0x06] = function(c)
  local data, mask = PatternAndMask(c)
  if not data then return "" end
  local item = c.tree:add(f.manufacturerData, data)
  -- The company identifier leads the manufacturer data, little-endian.
  if data:len() >= 2 then item:add_le(f.companyId, data(0, 2)) end
  c.tree:add(f.mask, mask)
  return data:len() >= 2 and string.format("company 0x%04x", data(0, 2):le_uint()) or Hex(data)
end

patternDecoders[0x07] = function(c)
  local data, mask = PatternAndMask(c)
  if not data then return "" end
  local item = c.tree:add(f.serviceData, data)
  -- A service data structure starts with its 16-bit service UUID.
  if data:len() >= 2 then item:add_le(f.serviceDataUuid16, data(0, 2)) end
  c.tree:add(f.mask, mask)
  return Hex(data)
end

-- Its layout is not decoded here; the bytes are shown as they are.
patternDecoders[0x08] = function(c)
  c:Rest(false)
  return ""
end

patternDecoders[0x09] = function(c)
  local adType = c:AddLe(f.adType, 1)
  local length = c:AddLe(f.adLength, 1)
  if not length then return "" end
  local data = c:Take(length)
  if data then c.tree:add(f.adData, data) end
  local mask = c:Take(length)
  if mask then c.tree:add(f.mask, mask) end
  return string.format("type 0x%02x", adType)
end

local function DecodeFilteringParameters(c)
  local range = c:Take(2)
  if not range then return "" end
  local featureItem = c.tree:add_le(f.features, range)
  for _, field in ipairs(featureFields) do featureItem:add_le(field, range) end
  c:AddLe(f.listLogic, 2)
  c:AddLe(f.filterLogic, 1)
  c:AddLe(f.rssiHigh, 1)
  c:AddLe(f.deliveryMode, 1)
  c:AddLe(f.onFoundTimeout, 2)
  c:AddLe(f.onFoundCount, 1)
  c:AddLe(f.rssiLow, 1)
  c:AddLe(f.onLostTimeout, 2)
  -- Controllers of the first vendor capability versions take the command
  -- without the number of tracking entries.
  if c:Remaining() > 0 then c:AddLe(f.trackingEntries, 2) end
  return string.format("features 0x%04x", range:le_uint())
end

local function SubCommandText(subcmd)
  return subCommandNames[subcmd] or string.format("Unknown sub-command 0x%02x", subcmd)
end

-- Command parameters: sub-command, then (except for enable) action and filter
-- index, then the sub-command's own layout.
local function DecodeCommand(c)
  local subcmd = c:AddLe(f.subcmd, 1)
  if not subcmd then return "(empty)" end
  local text = SubCommandText(subcmd)
  if subcmd == 0x00 then
    local enable = c:AddLe(f.enable, 1)
    c:Rest(true)
    return enable and string.format("%s (%s)", text, enableNames[enable] or enable) or text
  end
  if subcmd == kSubReadExtendedFeatures then
    c:Rest(true)
    return text
  end
  if not subCommandNames[subcmd] then
    c.tree:add_proto_expert_info(e.unknownSubcmd)
    c:Rest(false)
    return text
  end
  local action = c:AddLe(f.action, 1)
  if not action then return text end
  local actionText = actionNames[action] or string.format("action 0x%02x", action)
  -- Clear empties every filter: a bare action is complete.
  if action == 0x02 and c:Remaining() == 0 then
    return string.format("%s (%s)", text, actionText)
  end
  local index = c:AddLe(f.filterIndex, 1)
  if not index then return string.format("%s (%s)", text, actionText) end
  local summary = ""
  -- Delete and clear of filtering parameters, and clear of a pattern list,
  -- name only the filter.
  local bare = c:Remaining() == 0 and (action == 0x02 or (subcmd == 0x01 and action == 0x01))
  if bare then
    summary = ""
  elseif subcmd == 0x01 then
    summary = DecodeFilteringParameters(c)
    c:Rest(true)
  else
    summary = patternDecoders[subcmd](c)
    c:Rest(true)
  end
  if summary ~= "" then summary = ", " .. summary end
  return string.format("%s (%s, index %d%s)", text, actionText, index, summary)
end

-- Command Complete return parameters: status, sub-command, then the enable
-- state for enable, the feature bits for read extended features, or action
-- and available spaces for the others. A failed command may answer with the
-- status alone.
local function DecodeCommandComplete(c)
  local status = c:AddLe(f.status, 1)
  if not status then return "(empty)" end
  if status ~= 0 and c:Remaining() == 0 then return string.format("status 0x%02x", status) end
  local subcmd = c:AddLe(f.subcmd, 1)
  if not subcmd then return string.format("status 0x%02x", status) end
  local text = SubCommandText(subcmd)
  if subcmd == 0x00 then
    c:AddLe(f.enable, 1)
    c:Rest(true)
  elseif subcmd == kSubReadExtendedFeatures then
    local range = c:Take(2)
    if range then
      local item = c.tree:add_le(f.extendedFeatures, range)
      item:add_le(f.extTransportDiscovery, range)
      item:add_le(f.extAdType, range)
      text = string.format("%s 0x%04x", text, range:le_uint())
    end
    c:Rest(true)
  elseif subCommandNames[subcmd] then
    c:AddLe(f.action, 1)
    local available = c:AddLe(f.available, 1)
    c:Rest(true)
    if available then text = string.format("%s, %d available", text, available) end
  else
    c:Rest(false)
  end
  return string.format("%s, status 0x%02x", text, status)
end

-- LE_Get_Vendor_Capabilities' Command Complete: status, then the fields the
-- controller's version has.
local function DecodeCapabilities(c)
  local status = c:AddLe(f.status, 1)
  if not status then return "(empty)" end
  if status ~= 0 then
    c:Rest(false)
    return string.format("status 0x%02x", status)
  end
  local values = {}
  for _, capability in ipairs(capabilityFields) do
    if c:Remaining() == 0 then break end
    values[capability.name] = c:AddLe(capability.field, capability.size)
  end
  c:Rest(false)
  local text = string.format("max_filter %s", tostring(values.max_filter or "?"))
  if values.version then text = string.format("%s, version 0x%04x", text, values.version) end
  return string.format("%s, status 0x%02x", text, status)
end

-- Decodes one HCI packet that starts at its opcode (a command: opcode,
-- length, parameters) or at its event code (a Command Complete: code, length,
-- allowed packets, opcode, return parameters). Returns the bytes taken, 0 for
-- a packet that is not APCF.
local function Dissect(tvb, pinfo, tree)
  local length = tvb:len()
  local opcode = length >= 3 and tvb(0, 2):le_uint() or nil
  local isCommand = opcode == kOpcode or opcode == kOpcodeCapabilities
  if not isCommand and length >= 5 and tvb(0, 1):uint() == kEventCommandComplete then
    opcode = tvb(3, 2):le_uint()
  end
  local isComplete = not isCommand and (opcode == kOpcode or opcode == kOpcodeCapabilities)
  if not isCommand and not isComplete then return 0 end
  local capabilities = opcode == kOpcodeCapabilities

  local lengthOffset = isCommand and 2 or 1
  local paramOffset = isCommand and 3 or 5
  local title = capabilities and "LE Get Vendor Capabilities" or "APCF Command"
  local subtree = tree:add(apcf, tvb(paramOffset), isCommand and title
    or title .. (capabilities and " Command Complete" or " Complete"))
  local declared = tvb(lengthOffset, 1):uint()
  local present = length - lengthOffset - 1
  if declared ~= present then
    subtree:add(f.paramLength, tvb(lengthOffset, 1)):add_proto_expert_info(e.badLength,
      string.format("Parameter total length %d, %d bytes present", declared, present))
  end

  local c = NewCursor(tvb, paramOffset, subtree)
  if capabilities then
    local summary = isCommand and "" or DecodeCapabilities(c)
    if isCommand then c:Rest(true) end
    pinfo.cols.protocol = "HCI_APCF"
    pinfo.cols.info = isCommand and "Sent LE Get Vendor Capabilities"
      or "Rcvd LE Get Vendor Capabilities Command Complete: " .. summary
    if summary ~= "" then subtree:append_text(": " .. summary) end
    return length
  end
  local summary = isCommand and DecodeCommand(c) or DecodeCommandComplete(c)
  pinfo.cols.protocol = "HCI_APCF"
  pinfo.cols.info = (isCommand and "Sent APCF " or "Rcvd APCF Command Complete: ") .. summary
  subtree:append_text(": " .. summary)
  return length
end

-- Frames a vendor table handed over in this pass, so that the postdissector
-- does not add a second tree to them.
local decodedByTable = {}

function apcf.init()
  decodedByTable = {}
end

local function DissectFromTable(tvb, pinfo, tree)
  local taken = Dissect(tvb, pinfo, tree)
  if taken > 0 then decodedByTable[pinfo.number] = true end
  return taken
end

local decodeAs = Proto("apcf.vendor", "Android APCF Vendor Command (Decode As)")
decodeAs.dissector = DissectFromTable
DissectorTable.get("bthci_cmd.vendor"):add_for_decode_as(decodeAs)

-- One stand-in per chip maker's decoder: a table entry cannot tell its
-- dissector which key it was found under.
local chipTable = DissectorTable.get("bluetooth.vendor")
for company = 0, 0xFFFF do
  local chipDecoder = chipTable:get_dissector(company)
  if chipDecoder then
    local standIn = Proto(string.format("apcf.company_%04x", company),
      string.format("Android APCF Vendor Command (before %s)", tostring(chipDecoder)))
    function standIn.dissector(tvb, pinfo, tree)
      local taken = DissectFromTable(tvb, pinfo, tree)
      if taken > 0 then return taken end
      return chipDecoder:call(tvb, pinfo, tree)
    end
    chipTable:add(company, standIn)
  end
end

-- The HCI decoders' own fields say where a command or an event starts, in
-- whatever data source holds it.
local commandOpcode = Field.new("bthci_cmd.opcode")
local eventCode = Field.new("bthci_evt.code")

local function FromField(field)
  local info = field()
  if not info or not info.source or info.offset >= info.source:len() then return nil end
  return info.source(info.offset):tvb()
end

function apcf.dissector(_, pinfo, tree)
  if decodedByTable[pinfo.number] then return 0 end
  local start = FromField(commandOpcode) or FromField(eventCode)
  if not start then return 0 end
  return Dissect(start, pinfo, tree)
end
register_postdissector(apcf)
