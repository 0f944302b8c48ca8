window.quorvantelServedByDoor = true;
