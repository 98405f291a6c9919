// The part of every generated dissector that does not depend on the protocol:
// it reads CONFIG, which the generator writes above it.
namespace LuaRuntime {

extern const char *const kText;
const char *const kText = R"lua(
local velkor = Proto("velkor", "Velkor terminal protocol")

local pf = {
  message = ProtoField.string("velkor.message", "Message"),
  direction = ProtoField.string("velkor.direction", "Direction"),
  fixed = ProtoField.bytes("velkor.fixed", "Fixed bytes"),
  device = ProtoField.string("velkor.device", "Device number"),
  counter = ProtoField.uint64("velkor.counter", "Counter"),
  time = ProtoField.string("velkor.time", "Time"),
  value = ProtoField.bytes("velkor.value", "Value from the devices file"),
  length = ProtoField.uint32("velkor.length", "Length"),
  length_status = ProtoField.string("velkor.length.status", "Length status"),
  checksum = ProtoField.uint32("velkor.checksum", "Checksum", base.HEX),
  checksum_kind = ProtoField.string("velkor.checksum.kind", "Checksum algorithm"),
  checksum_status = ProtoField.string("velkor.checksum.status", "Checksum status"),
  stray = ProtoField.bytes("velkor.stray", "Bytes in no frame"),
}
velkor.fields = {pf.message, pf.direction, pf.fixed, pf.device, pf.counter, pf.time, pf.value,
                 pf.length, pf.length_status, pf.checksum, pf.checksum_kind, pf.checksum_status, pf.stray}

local ex = {
  bad_checksum = ProtoExpert.new("velkor.checksum.bad", "Bad checksum", expert.group.CHECKSUM, expert.severity.ERROR),
  bad_length = ProtoExpert.new("velkor.length.bad", "Length field does not match the frame", expert.group.MALFORMED, expert.severity.WARN),
  stray = ProtoExpert.new("velkor.stray.bytes", "Bytes in no frame", expert.group.PROTOCOL, expert.severity.WARN),
  unknown = ProtoExpert.new("velkor.unknown", "A frame of no known message", expert.group.UNDECODED, expert.severity.NOTE),
}
velkor.experts = {ex.bad_checksum, ex.bad_length, ex.stray, ex.unknown}

velkor.prefs.port = Pref.uint("Center port", CONFIG.port, "The TCP port the center listens on")

local band, bor, bxor, rshift, lshift = bit32.band, bit32.bor, bit32.bxor, bit32.rshift, bit32.lshift

local function unhex(s)
  return (s:gsub("..", function(h) return string.char(tonumber(h, 16)) end))
end

local function prepare(list)
  for _, f in ipairs(list) do
    if f.parts then
      for _, p in ipairs(f.parts) do
        if p.bytes then p.bytes = unhex(p.bytes) end
      end
    end
    if f.match then
      f.match.bytes = unhex(f.match.bytes)
      f.match.mask = unhex(f.match.mask)
    end
  end
end
prepare(CONFIG.to_center)
prepare(CONFIG.from_center)
if CONFIG.framing.bytes then CONFIG.framing.bytes = unhex(CONFIG.framing.bytes) end
if CONFIG.framing.mask then CONFIG.framing.mask = unhex(CONFIG.framing.mask) end

-- A place in a frame of n bytes: from the start, or (negative) from the end.
local function place(at, n)
  if at >= 0 then return at end
  return n + 1 + at
end

-- Checksums: the catalogue algorithms of the frame templates.
local function crc16_reflected(s, poly, crc)
  for i = 1, #s do
    crc = bxor(crc, s:byte(i))
    for _ = 1, 8 do
      if band(crc, 1) ~= 0 then crc = bxor(rshift(crc, 1), poly) else crc = rshift(crc, 1) end
    end
  end
  return crc
end
local function crc16_normal(s, poly, crc)
  for i = 1, #s do
    crc = bxor(crc, lshift(s:byte(i), 8))
    for _ = 1, 8 do
      if band(crc, 0x8000) ~= 0 then crc = band(bxor(lshift(crc, 1), poly), 0xFFFF)
      else crc = band(lshift(crc, 1), 0xFFFF) end
    end
  end
  return crc
end
local function crc32(s)
  local crc = 0xFFFFFFFF
  for i = 1, #s do
    crc = bxor(crc, s:byte(i))
    for _ = 1, 8 do
      if band(crc, 1) ~= 0 then crc = bxor(rshift(crc, 1), 0xEDB88320) else crc = rshift(crc, 1) end
    end
  end
  return bxor(crc, 0xFFFFFFFF)
end
local SUMS = {
  crc16modbus = function(s) return crc16_reflected(s, 0xA001, 0xFFFF) end,
  crc16ccitt = function(s) return crc16_normal(s, 0x1021, 0xFFFF) end,
  crc16xmodem = function(s) return crc16_normal(s, 0x1021, 0x0000) end,
  crc32 = crc32,
  sum8 = function(s) local v = 0 for i = 1, #s do v = (v + s:byte(i)) % 256 end return v end,
  xor8 = function(s) local v = 0 for i = 1, #s do v = bxor(v, s:byte(i)) end return v end,
}

local function number(tvb, at, w, be)
  local v = 0
  for k = 0, w - 1 do
    local i = be and k or (w - 1 - k)
    v = v * 256 + tvb(at + i, 1):uint()
  end
  return v
end

-- Whether a named frame fits these n bytes: its size and its fixed bytes.
local function fits(f, tvb, n)
  if f.size and n ~= f.size then return false end
  if n < f.min then return false end
  for _, p in ipairs(f.parts) do
    if p.kind == "fixed" then
      local at = place(p.at, n)
      if at < 0 or at + p.w > n or tvb:raw(at, p.w) ~= p.bytes then return false end
    end
  end
  return true
end

local function matches(m, tvb, n)
  local len = #m.bytes
  local last = m.where == "start" and 0 or n - len
  for start = 0, last do
    local ok = start + len <= n
    for k = 1, len do
      if not ok then break end
      local mask = m.mask:byte(k)
      ok = band(tvb(start + k - 1, 1):uint(), mask) == band(m.bytes:byte(k), mask)
    end
    if ok then return true end
  end
  return false
end

local function bcd(tvb, at, w)
  local digits = tostring(tvb(at, w):bytes())
  return digits
end

local function show_part(p, tvb, n, tree, item)
  if p.kind == "var" then
    local from, to = place(p.from, n), place(p.to, n)
    if to > from then tree:add(pf.value, tvb(from, to - from)):append_text(" ({var:" .. p.name .. "})") end
    return
  end
  local at = place(p.at, n)
  if at < 0 or at + p.w > n then return end
  local r = tvb(at, p.w)
  if p.kind == "fixed" then
    tree:add(pf.fixed, r)
  elseif p.kind == "dev" then
    tree:add(pf.device, r, r:string())
  elseif p.kind == "dev_bcd" then
    local digits = bcd(tvb, at, p.w)
    if #digits > 0 and digits:sub(1, 1) == "0" then digits = digits:sub(2) end
    tree:add(pf.device, r, digits):append_text(" (BCD)")
  elseif p.kind == "cnt" then
    tree:add(pf.counter, r, p.be and r:uint64() or r:le_uint64())
  elseif p.kind == "time_unix" then
    local v = number(tvb, at, 4, p.be)
    tree:add(pf.time, r, os.date("!%Y-%m-%d %H:%M:%S UTC", v))
  elseif p.kind == "time_bcd6" or p.kind == "time_bcd7" then
    local d = bcd(tvb, at, p.w)
    local year = p.kind == "time_bcd6" and ("20" .. d:sub(1, 2)) or d:sub(1, 4)
    local rest = p.kind == "time_bcd6" and d:sub(3) or d:sub(5)
    tree:add(pf.time, r, string.format("%s-%s-%s %s:%s:%s", year, rest:sub(1, 2), rest:sub(3, 4),
      rest:sub(5, 6), rest:sub(7, 8), rest:sub(9, 10)))
  elseif p.kind == "len" then
    local from, to = place(p.from, n), place(p.to, n)
    local v = number(tvb, at, p.w, p.be)
    local want = (to - from + p.add) % (2 ^ (8 * p.w))
    tree:add(pf.length, r, v)
    if v == want then
      tree:add(pf.length_status, r, "good")
    else
      tree:add(pf.length_status, r, "bad")
      item:add_proto_expert_info(ex.bad_length, string.format("Length %d, the frame says %d", v, want))
    end
  elseif p.kind == "sum" then
    local from, to = place(p.from, n), place(p.to, n)
    local v = number(tvb, at, p.w, p.be)
    local want = SUMS[p.algo](to > from and tvb:raw(from, to - from) or "")
    tree:add(pf.checksum, r, v)
    tree:add(pf.checksum_kind, r, p.algo)
    if v == want then
      tree:add(pf.checksum_status, r, "good")
    else
      tree:add(pf.checksum_status, r, "bad")
      item:add_proto_expert_info(ex.bad_checksum,
        string.format("Bad %s: 0x%0" .. (2 * p.w) .. "X, the bytes give 0x%0" .. (2 * p.w) .. "X", p.algo, v, want))
    end
  end
end

-- Names and shows one frame; answers its name.
local function show_frame(tvb, root, toCenter)
  local n = tvb:len()
  local item = root:add(velkor, tvb())
  item:add(pf.direction, tvb(), toCenter and "to the center" or "from the center")
  local list = toCenter and CONFIG.to_center or CONFIG.from_center
  for _, f in ipairs(list) do
    if f.parts and fits(f, tvb, n) then
      item:add(pf.message, tvb(), f.name)
      item:append_text(", " .. f.name)
      for _, p in ipairs(f.parts) do show_part(p, tvb, n, item, item) end
      return f.name
    end
  end
  for _, f in ipairs(list) do
    if f.match and matches(f.match, tvb, n) then
      item:add(pf.message, tvb(), f.name)
      item:append_text(", " .. f.name)
      return f.name
    end
  end
  item:add(pf.message, tvb(), "?")
  item:add_proto_expert_info(ex.unknown)
  return "?"
end

-- The size of the frame at offset: a number, nil when more bytes must come,
-- or 0 when no frame starts there.
local function frame_size(tvb, offset, toCenter)
  local avail = tvb:len() - offset
  -- A named frame of fixed size whose fixed bytes begin here.
  local list = toCenter and CONFIG.to_center or CONFIG.from_center
  for _, f in ipairs(list) do
    if f.parts and f.size then
      local checked, ok = 0, true
      for _, p in ipairs(f.parts) do
        if p.kind == "fixed" and p.at + p.w <= avail then
          checked = checked + 1
          if tvb:raw(offset + p.at, p.w) ~= p.bytes then ok = false break end
        end
      end
      if ok and checked > 0 and f.parts[1].kind == "fixed" and f.parts[1].at == 0 then
        if avail < f.size then return nil end
        return f.size
      end
    end
  end
  local fr = CONFIG.framing
  if fr.kind == "size" then
    if avail < fr.size then return nil end
    return fr.size
  elseif fr.kind == "delimiter" then
    local d = #fr.bytes
    for i = offset, tvb:len() - d do
      if tvb:raw(i, d) == fr.bytes then return i + d - offset end
    end
    if avail > fr.limit then return 0 end
    return nil
  elseif fr.kind == "header_length" then
    local first = fr.bytes:byte(1)
    if tvb(offset, 1):uint() ~= first then return 0 end
    for k = 1, math.min(avail, fr.need) do
      if band(tvb(offset + k - 1, 1):uint(), fr.mask:byte(k)) ~= fr.bytes:byte(k) then return 0 end
    end
    if avail < fr.need then return nil end
    local value = number(tvb, offset + fr.len_at, fr.len_w, fr.len_be)
    local span = value - fr.len_adds
    if span < fr.need - fr.span_at then return 0 end
    local size = fr.span_at + span + fr.trailer
    if size > fr.limit then return 0 end
    if avail < size then return nil end
    return size
  end
  return avail
end

function velkor.dissector(tvb, pinfo, tree)
  local toCenter = pinfo.dst_port == velkor.prefs.port
  local n = tvb:len()
  local offset = 0
  local names = {}
  while offset < n do
    local size = frame_size(tvb, offset, toCenter)
    if size == nil then
      if #names == 0 and offset == 0 then
        pinfo.desegment_offset = 0
        pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
        return n
      end
      pinfo.desegment_offset = offset
      pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
      break
    elseif size == 0 then
      -- Bytes in no frame, up to where one may start.
      local stop = offset + 1
      local fr = CONFIG.framing
      while stop < n and fr.kind == "header_length" and tvb(stop, 1):uint() ~= fr.bytes:byte(1) do stop = stop + 1 end
      if fr.kind ~= "header_length" then stop = n end
      local range = tvb(offset, stop - offset)
      local item = tree:add(velkor, range, "Velkor terminal protocol, bytes in no frame")
      item:add(pf.stray, range)
      item:add_proto_expert_info(ex.stray)
      offset = stop
    else
      names[#names + 1] = show_frame(tvb(offset, size):tvb(), tree, toCenter)
      offset = offset + size
    end
  end
  pinfo.cols.protocol = "VELKOR"
  if #names > 0 then pinfo.cols.info = table.concat(names, ", ") end
  return n
end

local tcp_port = DissectorTable.get("tcp.port")
local registered = nil
local function register()
  if registered then tcp_port:remove(registered, velkor) end
  registered = velkor.prefs.port
  tcp_port:add(registered, velkor)
end
function velkor.prefs_changed() register() end
register()
)lua";

} // namespace LuaRuntime
