-- Turns the guard's head toward the player, as far as a neck turns. The
-- guard is the moby of the level whose skeleton has a head.
local MOST = 80 -- degrees to either side of where the guard faces
local guard = nil

if not vesk.has("vesk.pose.read") then
    vesk.warn("this port cannot pose or read joints; the guard keeps looking ahead")
    return
end

vesk.on("level_loaded", function()
    guard = nil
    for _, moby in vesk.mobys() do
        local described, names = pcall(vesk.pose.names, moby)
        if described and names.head then
            guard = moby
            break
        end
    end
    vesk.log(if guard then string.format("the guard is moby 0x%X", guard) else "this level has no guard")
end)

vesk.on_frame(function()
    if not guard then return end
    local x, y = vesk.pose.joint_position(guard, "head")
    if not x then return end -- the guard is not in this frame
    local player = vesk.fields.player
    local yaw = math.deg(math.atan2(player.y - y, player.x - x))
    vesk.pose.set(guard, "head", {yaw = math.clamp(yaw, -MOST, MOST)}, {blend = 0.2})
end)
