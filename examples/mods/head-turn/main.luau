-- Turns the guard's head toward the player, as far as a neck turns. The toy
-- game keeps its one guard at a fixed address; in a real game, find the
-- moby with vesk.mobys.
local GUARD = 0x2000
local PLAYER_X, PLAYER_Y = 0x110, 0x114 -- the fields player.x and player.y
local MOST = 80 -- degrees to either side of where the guard faces

if not vesk.has("vesk.pose.read") then
    vesk.warn("this port cannot pose or read joints; the guard keeps looking ahead")
    return
end

vesk.on_frame(function()
    local x, y = vesk.pose.joint_position(GUARD, "head")
    if not x then return end -- the guard is not in this frame
    local yaw = math.deg(math.atan2(vesk.out_f32(PLAYER_Y) - y, vesk.out_f32(PLAYER_X) - x))
    vesk.pose.set(GUARD, "head", {yaw = math.clamp(yaw, -MOST, MOST)}, {blend = 0.2})
end)
